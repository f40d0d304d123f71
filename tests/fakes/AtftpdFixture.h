#pragma once

#include <string>

#include "fakes/ChildProcess.h"

namespace plinvar::test {

// Debian's atftpd, a TFTP server that speaks windowsize (RFC 7440) besides blksize and tsize,
// as the device side of an upload. Its package conflicts with tftpd-hpa's, so it is not
// installed: scripts/unpack-atftp.sh unpacks it into build/peers/atftp. Runs in the
// foreground on one loopback address with an upload folder of its own; needs root.
class AtftpdFixture {
public:
    AtftpdFixture() = default;
    ~AtftpdFixture() { Stop(); }
    AtftpdFixture(const AtftpdFixture&) = delete;
    AtftpdFixture& operator=(const AtftpdFixture&) = delete;

    // The unpacked server program; empty when it is not there.
    static std::string Program();
    // Its client, atftp, unpacked alongside; empty when it is not there.
    static std::string ClientProgram();

    // Starts the server on address:69; any file name may be written. False when it did not
    // come up.
    bool Start(const std::string& address);
    void Stop();

    // The path an uploaded file gets. The server writes through a buffer: the file may reach
    // its full size a moment after the last ACK, so this waits up to a second for `size`.
    std::string StoredPath(const std::string& fileName) const { return m_dir.File(fileName); }
    std::string ReadStored(const std::string& fileName, std::size_t size) const;

private:
    TempDir m_dir;
    ChildProcess m_server;
};

}  // namespace plinvar::test
