/*
 * Starts and ends helper programs for tests, and provides the temporary directories, file access
 * and port polling that go with them. A child's pid is the whole process state: positive from a
 * successful spawn until the child is reaped, then -1 again. Both Stop and IsRunning can do that
 * reaping, and the destructor calls Stop.
 */
#include "ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace plinvar::test {

ChildProcess::~ChildProcess() {
    Stop();
}

bool ChildProcess::Start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());

    // The pointer arrays borrow the characters of argv and envStrings, so neither may change
    // before the spawn. posix_spawn finds the end of each array by its null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envStrings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) {
        return false;
    }
    m_pid = pid;
    return true;
}

void ChildProcess::Stop() {
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    // waitpid with WNOHANG gives 0 while the child still runs. 200 rounds of 10 ms leave it about
    // two seconds to exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // A reaped pid may be given to another process, so it is forgotten here and a second Stop
    // sends no signal.
    m_pid = -1;
}

bool ChildProcess::IsRunning() {
    if (m_pid <= 0) {
        return false;
    }
    // Asking also reaps a child that has exited, which is why the pid is dropped here as well.
    if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
    }
    return true;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plinvar-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name. On failure
    // the path stays empty, which the destructor checks before removing anything.
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

TempDir::~TempDir() {
    if (!m_path.empty()) {
        std::error_code ignored;
        // The overload with an error code reports failures there instead of throwing out of a
        // destructor.
        std::filesystem::remove_all(m_path, ignored);
    }
}

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool WaitForUdpPort(const std::string& address, int port, int timeoutMs) {
    // /proc/net/udp lists bound sockets as hex "AABBCCDD:PPPP" (address in host order
    // bytes reversed on little-endian machines); compare the port and the address text.
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
        return false;
    }
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile("/proc/net/udp").find(wanted) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace plinvar::test
