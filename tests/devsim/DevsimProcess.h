#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plinvar::test {

// A high UDP port of this test process: `slot` 0 to 15. Ports differ between processes, so
// the same tests run at once from two build folders do not take each other's ports.
int DevsimTestPort(int slot);

// plinvar-devsim run as its own process, as demos and other test programs run it: standard
// output goes to a file, and the object stops it (SIGTERM) when it goes.
class DevsimProcess {
public:
    DevsimProcess() = default;
    ~DevsimProcess();
    DevsimProcess(const DevsimProcess&) = delete;
    DevsimProcess& operator=(const DevsimProcess&) = delete;

    // Starts the program with `args` plus "--list LIST" and waits until the list is
    // written, which the program does once every device listens. False when it never is.
    bool Start(const std::vector<std::string>& args, const std::string& listPath,
               const std::string& outputPath);
    // SIGTERM, then waits for the end. The exit status, or -1 when it did not exit normally.
    int Stop();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

}  // namespace plinvar::test
