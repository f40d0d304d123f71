#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plinvar::test {

// A program the test starts (a real peer such as in.tftpd or snmpd) and ends again when
// the object goes, also when the test fails.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a full path) with the given arguments and extra environment
    // ("NAME=value"). Returns false when it could not be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // SIGTERM, then SIGKILL after a grace period; reaps the process.
    void Stop();
    bool IsRunning();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

bool RunningAsRoot();
// Writes bytes to a file; false on failure.
bool WriteFile(const std::string& path, const std::string& bytes);
// Reads a whole file; empty when missing.
std::string ReadFile(const std::string& path);
// Waits up to `timeoutMs` until something listens on the UDP address:port (a bound socket).
bool WaitForUdpPort(const std::string& address, int port, int timeoutMs);

}  // namespace plinvar::test
