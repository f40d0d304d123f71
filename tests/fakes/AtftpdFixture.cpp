/*
 * Runs the unpacked atftpd as a child process on UDP port 69 of one address, serving a temporary
 * directory, and reads uploads back from that directory. Start reports success after the port is
 * seen bound and the child is still alive.
 */
#include "fakes/AtftpdFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace plinvar::test {

std::string AtftpdFixture::Program() {
    const std::string path = std::string(PLINVAR_PEERS_DIR) + "/atftp/usr/sbin/atftpd";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string AtftpdFixture::ClientProgram() {
    const std::string path = std::string(PLINVAR_PEERS_DIR) + "/atftp/usr/bin/atftp";
    return ::access(path.c_str(), X_OK) == 0 ? path : std::string();
}

bool AtftpdFixture::Start(const std::string& address) {
    const std::string program = Program();
    // The server writes as nobody: the folder must be open to everyone.
    if (program.empty() || m_dir.Path().empty() || ::chmod(m_dir.Path().c_str(), 0777) != 0) {
        return false;
    }
    if (!m_server.Start({program, "--daemon", "--no-fork", "--port", "69", "--bind-address",
                         address, "--user", "nobody.nogroup", "--logfile", "/dev/null",
                         m_dir.Path()})) {
        return false;
    }
    // A socket of another process on the same address and port would also satisfy the wait, so the
    // child itself must still be running too.
    if (!WaitForUdpPort(address, 69, 3000) || !m_server.IsRunning()) {
        m_server.Stop();
        return false;
    }
    return true;
}

void AtftpdFixture::Stop() {
    m_server.Stop();
}

std::string AtftpdFixture::ReadStored(const std::string& fileName, std::size_t size) const {
    std::string stored;
    // Up to 100 reads, 10 ms apart. After the last one the content is returned as it is, perhaps
    // short or empty, so callers have to compare it.
    for (int i = 0; i < 100; ++i) {
        stored = ReadFile(StoredPath(fileName));
        if (stored.size() >= size) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stored;
}

}  // namespace plinvar::test
