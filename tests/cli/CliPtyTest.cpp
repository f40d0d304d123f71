// plinvar-cli on a terminal of its own (a pseudo-terminal the test holds) against
// plinvar-devsim on 127.0.5.160 to 127.0.5.199: the board as an operator sees it, resized
// mid-run, and colour only where it is wanted.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "CliTestSupport.h"
#include "cli/DisplayWidth.h"
#include "fakes/ChildProcess.h"

extern char** environ;

namespace plinvar::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A program on the slave side of a pseudo-terminal, as on an operator's terminal: its own
// session with the terminal as its controlling one, so a size set on the master side sends it
// SIGWINCH. What it writes is read from the master side as it comes.
class PtyProgram {
public:
    ~PtyProgram() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    // `env` replaces or adds "NAME=value" entries; "NAME" alone removes the variable.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               int columns, int rows) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            return false;
        }
        const std::string slave = ::ptsname(m_master);
        SetSize(columns, rows);
        // Everything the child needs is made before fork: after it, only calls that are safe
        // in a forked copy of a threaded process.
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment.emplace_back("TERM=xterm");
        for (const std::string& change : env) {
            const std::string name = change.substr(0, change.find('='));
            std::erase_if(environment, [&name](const std::string& entry) {
                return entry.compare(0, name.size() + 1, name + "=") == 0;
            });
            if (change.find('=') != std::string::npos) {
                environment.push_back(change);
            }
        }
        std::vector<char*> args;
        std::vector<std::string> argvCopy = argv;
        for (auto& arg : argvCopy) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid < 0) {
            return false;
        }
        if (m_pid == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
            if (fd < 0) {
                ::_exit(126);
            }
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        return true;
    }

    void SetSize(int columns, int rows) {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(m_master, TIOCSWINSZ, &size);
    }

    // Reads what came until `text` is in the output after `from`, the program ends or the
    // time is up.
    bool WaitFor(const std::string& text, std::size_t from, milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (m_output.find(text, from) == std::string::npos) {
            if (Clock::now() >= end || !Read(milliseconds(50))) {
                return m_output.find(text, from) != std::string::npos;
            }
        }
        return true;
    }

    // Reads to the program's end; its exit status, or none on time-out.
    std::optional<int> Wait(milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end && Read(milliseconds(50))) {
        }
        // The terminal closes as the program ends; its exit follows a moment later.
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() >= end) {
                break;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return std::nullopt;
    }

    const std::string& Output() const { return m_output; }

private:
    // False once the slave side is closed by all (the program ended).
    bool Read(milliseconds timeout) {
        pollfd fd{m_master, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got <= 0) {
            return false;  // EIO: no slave left
        }
        m_output.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    std::string m_output;
};

// A line as the terminal shows it: its cursor and erase controls and colour codes taken out.
std::string Shown(const std::string& line) {
    static const std::regex controls("\r|\x1b\\[[0-9;]*[AKJm]");
    return std::regex_replace(line, controls, "");
}

// The lines of the board's frames in `text`, as shown: controls and colour codes taken out.
// A frame begins where the cursor goes back up over the last one.
std::vector<std::vector<std::string>> Frames(const std::string& text) {
    static const std::regex up("\x1b\\[[0-9]+A");
    std::vector<std::vector<std::string>> frames;
    for (std::sregex_token_iterator it(text.begin(), text.end(), up, -1), end; it != end; ++it) {
        std::vector<std::string> lines;
        const std::string part = *it;
        for (std::size_t at = 0, stop; (stop = part.find('\n', at)) != std::string::npos;
             at = stop + 1) {
            lines.push_back(Shown(part.substr(at, stop - at)));
        }
        if (!lines.empty()) {
            frames.push_back(std::move(lines));
        }
    }
    return frames;
}

bool HasColour(const std::string& text) {
    return std::regex_search(text, std::regex("\x1b\\[[0-9;]*m"));
}

class CliPty : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) {
            GTEST_SKIP() << "needs root: devices on ports 69 and 161, raw ICMP echo";
        }
        ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("2.0.0", 20'000)));
    }
    // The command line's arguments after the program.
    std::vector<std::string> Args(const std::string& list, std::vector<std::string> extra) {
        std::vector<std::string> args{"--firmware", m_dir.File("fw.bin"), "--devices", list};
        args.insert(args.end(), extra.begin(), extra.end());
        return WithLabWaits(args);
    }
    std::vector<std::string> Cli(const std::string& list, std::vector<std::string> extra) {
        std::vector<std::string> argv{PLINVAR_CLI_PROGRAM};
        const auto args = Args(list, std::move(extra));
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    TempDir m_dir;
};

// Resized mid-run from 100x16 to 60x12: every frame after it fits the new size, and a device
// that failed early stays in view while the rest go through. The closing summary of the 25
// devices is a recap of those that need attention, within the new width.
TEST_F(CliPty, AResizeMidRunRedrawsWithinTheNewSizeAndKeepsTheFailureInView) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.160", 25, {"--fault", "1:wrong-password"}));
    PtyProgram cli;
    ASSERT_TRUE(cli.Start(Cli(devsim.ListPath(), {"--parallel", "3"}), {"NO_COLOR"}, 100, 16));
    // The board is drawn at a rate, so a count may pass unseen: at least so many done.
    auto waitForDone = [&cli](int least) {
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(60000);
        while (std::chrono::steady_clock::now() < deadline) {
            for (int done = least; done <= 25; ++done) {
                // Each look reads what the program wrote meanwhile.
                if (cli.WaitFor("devices done " + std::to_string(done) + "/25", 0,
                                milliseconds(done == least ? 20 : 0))) {
                    return true;
                }
            }
        }
        return false;
    };
    ASSERT_TRUE(waitForDone(6)) << cli.Output();
    ASSERT_NE(cli.Output().find("failed: Access violation: wrong password"), std::string::npos)
        << cli.Output();

    cli.SetSize(60, 12);
    // The resize wakes the program's loop at once; a moment later every frame is new.
    ASSERT_TRUE(waitForDone(8));
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_FALSE(cli.WaitFor("Summary", 0, milliseconds(1))) << "the run ended too soon";
    const std::size_t resized = cli.Output().size();
    ASSERT_EQ(cli.Wait(milliseconds(90000)), 1) << cli.Output();

    const std::string after = cli.Output().substr(resized);
    const std::size_t summary = after.find("Summary");
    ASSERT_NE(summary, std::string::npos) << after;
    // The whole frames from the end of the one being drawn at the mark up to the last one's
    // erase of what lies below it.
    const std::size_t first = after.find("\x1b[J");
    const auto frames = Frames(after.substr(first, after.rfind("\x1b[J", summary) - first));
    ASSERT_GE(frames.size(), 5u) << after;
    int withFailure = 0;
    for (const auto& frame : frames) {
        EXPECT_LE(frame.size(), 11u) << "taller than the screen";
        for (const auto& line : frame) {
            EXPECT_LE(DisplayWidth(line), 59u) << line;
            withFailure += line.rfind("127.0.5.161 ", 0) == 0 &&
                           line.find("failed: Access violation") != std::string::npos;
        }
    }
    // Every frame after the resize (the devices still to go passing) shows the failure.
    EXPECT_EQ(withFailure, static_cast<int>(frames.size())) << after;
    EXPECT_NE(frames.back().back().find("devices done 25/25"), std::string::npos);

    // The recap: the counts, then only the failed device, every line within the width.
    std::vector<std::string> closingLines;
    std::string closing;  // its lines joined, as a person reads them
    for (const auto& line : SplitLines(after.substr(summary))) {
        closingLines.push_back(Shown(line));
        closing += std::regex_replace(closingLines.back(), std::regex(" +"), " ") + " ";
    }
    EXPECT_NE(closing.find("25 devices: 24 upgraded, 0 unchanged, 0 not verified, 1 failed"),
              std::string::npos)
        << closing;
    EXPECT_NE(closing.find("Needing attention: 1 of 25 devices"), std::string::npos) << closing;
    EXPECT_EQ(closing.find("127.0.5.160"), std::string::npos) << closing;
    EXPECT_NE(closing.find("127.0.5.161"), std::string::npos) << closing;
    for (const auto& line : closingLines) {
        EXPECT_LE(DisplayWidth(line), 59u) << line;
    }
    EXPECT_TRUE(HasColour(cli.Output())) << "a terminal, and nobody asked for no colour";
}

// Colour on a terminal only, and not when NO_COLOR (non-empty) or --no-color asks for none;
// standard output in a file has none either. --summary all lists every device.
TEST_F(CliPty, ColourOnlyOnATerminalThatWantsIt) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.190", 2, {"--fault", "1:wrong-password"}));
    struct Case {
        std::vector<std::string> env;
        std::vector<std::string> args;
        bool colour;
    };
    const Case cases[] = {
        {{"NO_COLOR"}, {}, true},          {{"NO_COLOR="}, {}, true},  // empty: as if unset
        {{"NO_COLOR=1"}, {}, false},       {{"NO_COLOR"}, {"--no-color"}, false},
        {{"NO_COLOR"}, {"--plain"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.front() + (c.args.empty() ? "" : " " + c.args.front()));
        PtyProgram cli;
        ASSERT_TRUE(cli.Start(Cli(devsim.ListPath(), c.args), c.env, 80, 24));
        ASSERT_EQ(cli.Wait(milliseconds(60000)), 1) << cli.Output();
        EXPECT_EQ(HasColour(cli.Output()), c.colour) << cli.Output();
        if (c.colour) {
            EXPECT_NE(cli.Output().find("\x1b[31mfailed"), std::string::npos) << cli.Output();
        }
    }
    // Not a terminal: no colour, and --summary all for a run of two is the same table.
    const CliResult piped = RunCli(Args(devsim.ListPath(), {"--summary", "all"}), m_dir.Path());
    EXPECT_EQ(piped.status, 1) << piped.out << piped.err;
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("  127.0.5.190 "), std::string::npos) << piped.out;
}

}  // namespace
}  // namespace plinvar::test
