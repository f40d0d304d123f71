#pragma once

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"

namespace plinvar::test {

// The real TFTP server (Debian's in.tftpd) as the device side of an upload: run in the
// foreground on one loopback address, storing into an upload folder of its own that goes
// with the fixture. Needs root (port 69, and the server changes to user nobody).
class TftpdFixture {
public:
    TftpdFixture() = default;
    ~TftpdFixture() { Stop(); }
    TftpdFixture(const TftpdFixture&) = delete;
    TftpdFixture& operator=(const TftpdFixture&) = delete;

    // Starts the server on address:port; any file name may be written. False when it did
    // not come up.
    bool Start(const std::string& address, int port = 69);
    // As Start, but only `fileName` may be written; any other name is refused with ERROR 1
    // "File not found".
    bool StartAllowingOnly(const std::string& address, const std::string& fileName, int port = 69);
    // As Start, with the server's options refused (-r), as by a device that ignores them:
    // it answers a write request with options by ACK 0.
    bool StartRefusingOptions(const std::string& address);
    void Stop();

    // The folder where uploaded files land, and the path an uploaded file gets there.
    const std::string& UploadDir() const { return m_dir.Path(); }
    std::string StoredPath(const std::string& fileName) const { return m_dir.File(fileName); }

private:
    bool Launch(const std::string& address, int port, bool allowCreate,
                const std::vector<std::string>& extra = {});

    TempDir m_dir;
    ChildProcess m_server;
};

}  // namespace plinvar::test
