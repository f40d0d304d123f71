/*
 * Runs the simulator as a child process for the tests. Start builds the argument array, spawns the
 * program with its standard output sent to a file, then polls for the list file as the sign of
 * readiness. m_pid links the calls: positive while a child is owned, otherwise -1, so a Stop after
 * Stop, as from the destructor, returns at once.
 */
#include "DevsimProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace plinvar::test {

// Sixteen ports for each value of pid % 750: pid 1501 gives 1, so base 20016 and slot 4 is 20020.
// The highest is 20000 + 749 * 16 + 15 = 31999.
int DevsimTestPort(int slot) {
    // Below the ephemeral range (32768 and up), where clients take their ports.
    static const int base = 20000 + static_cast<int>(::getpid() % 750) * 16;
    return base + slot;
}

DevsimProcess::~DevsimProcess() {
    Stop();
}

bool DevsimProcess::Start(const std::vector<std::string>& args, const std::string& listPath,
                          const std::string& outputPath) {
    std::vector<std::string> all{PLINVAR_DEVSIM_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--list", listPath});
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return false;
    }
    // Waits at most 200 * 25 ms, about five seconds. listPath must not exist beforehand, since any
    // file there ends the wait. After a timeout m_pid stays set, so Stop still ends the child.
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(listPath)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

int DevsimProcess::Stop() {
    if (m_pid <= 0) {
        return -1;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    const pid_t reaped = ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace plinvar::test
