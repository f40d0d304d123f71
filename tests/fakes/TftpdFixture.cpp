/*
 * Runs the real in.tftpd on a folder of its own. The three start methods differ in the folder's
 * permissions and the server options, which decide what a client may write; Launch then builds the
 * command line, starts the server and waits for its port.
 */
#include "fakes/TftpdFixture.h"

#include <sys/stat.h>

namespace plinvar::test {

namespace {

constexpr const char* kServer = "/usr/sbin/in.tftpd";

}  // namespace

bool TftpdFixture::Start(const std::string& address, int port) {
    // The server writes as nobody: the folder must be open to everyone.
    return ::chmod(m_dir.Path().c_str(), 0777) == 0 && Launch(address, port, true);
}

bool TftpdFixture::StartAllowingOnly(const std::string& address, const std::string& fileName,
                                     int port) {
    // Without -c the server only overwrites files that exist and are world-writable.
    const std::string path = m_dir.File(fileName);
    // The explicit chmod is needed because the umask usually takes the world-write bit from a new
    // file. With the folder at 0755, user nobody cannot add other files.
    return WriteFile(path, {}) && ::chmod(path.c_str(), 0666) == 0 &&
           ::chmod(m_dir.Path().c_str(), 0755) == 0 && Launch(address, port, false);
}

bool TftpdFixture::StartRefusingOptions(const std::string& address) {
    return ::chmod(m_dir.Path().c_str(), 0777) == 0 &&
           Launch(address, 69, true, {"-r", "blksize", "-r", "tsize"});
}

bool TftpdFixture::Launch(const std::string& address, int port, bool allowCreate,
                          const std::vector<std::string>& extra) {
    if (m_dir.Path().empty()) {
        return false;
    }
    std::vector<std::string> argv = {kServer, "-L", "-a", address + ":" + std::to_string(port),
                                     "-s"};
    if (allowCreate) {
        argv.push_back("-c");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The folder comes last, after all options; -s makes it the server's root, so a client's file
    // name is looked up inside it.
    argv.insert(argv.end(), {"-u", "nobody", m_dir.Path()});
    if (!m_server.Start(argv)) {
        return false;
    }
    // The port could be held by another process, so our server must also be alive.
    if (!WaitForUdpPort(address, port, 3000) || !m_server.IsRunning()) {
        m_server.Stop();
        return false;
    }
    return true;
}

void TftpdFixture::Stop() {
    m_server.Stop();
}

}  // namespace plinvar::test
