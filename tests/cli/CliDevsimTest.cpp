// plinvar-cli run as a program against plinvar-devsim on 127.0.5.x.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"
#include "report/RunReport.h"

namespace plinvar::test {
namespace {

using std::chrono::milliseconds;

// Nothing the device list calls a credential may reach the operator's screen or a log.
void ExpectNoCredentials(const CliResult& result, int devices) {
    for (int i = 0; i < devices; ++i) {
        for (const std::string& secret :
             {"public" + std::to_string(i), "secret" + std::to_string(i)}) {
            EXPECT_EQ(result.out.find(secret), std::string::npos) << secret << " in\n"
                                                                  << result.out;
            EXPECT_EQ(result.err.find(secret), std::string::npos) << secret << " in\n"
                                                                  << result.err;
        }
    }
}

class CliDevsim : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) {
            GTEST_SKIP() << "needs root: devices on ports 69 and 161, raw ICMP echo";
        }
    }
    TempDir m_dir;
};

TEST_F(CliDevsim, UpgradesThreeDevicesAndStoresTheImageByteForByte) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.10", 3));
    const std::string image = MakeImage("2.4.0", 100'000);
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), image));

    const CliResult result =
        RunCli(WithLabWaits({"--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath()}),
               m_dir.Path());

    EXPECT_EQ(result.status, 0) << result.out << result.err;
    // The simulator's list is kept as a list should be: no warning about who may read it.
    EXPECT_EQ(result.err.find("chmod 600"), std::string::npos) << result.err;
    for (int i = 0; i < 3; ++i) {
        const std::string address = "127.0.5.1" + std::to_string(i);
        EXPECT_EQ(ReadFile(devsim.StoreDir() + "/" + address + ".bin"), image) << address;
        // The summary row: address, description, old and new version, outcome.
        const std::string row =
            address + "  simulated device " + std::to_string(i) + "  1.0." + std::to_string(i);
        const auto at = result.out.find(row, result.out.find("Summary"));
        ASSERT_NE(at, std::string::npos) << result.out;
        const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
        EXPECT_NE(line.find("2.4.0"), std::string::npos) << line;
        EXPECT_NE(line.find("upgraded"), std::string::npos) << line;
    }
    // Not a terminal: one plain line per stage, in the run's own order and texts.
    const auto first = result.out.find("127.0.5.10  Upload firmware");
    const auto upgrading = result.out.find("127.0.5.10  Upgrade ...");
    const auto waiting = result.out.find("127.0.5.10  Wait for response ...");
    const auto complete = result.out.find("127.0.5.10  Upgrade complete");
    ASSERT_NE(first, std::string::npos) << result.out;
    EXPECT_LT(first, upgrading);
    EXPECT_LT(upgrading, waiting);
    EXPECT_LT(waiting, complete);
    EXPECT_EQ(result.out.find("\x1b["), std::string::npos) << "no cursor movement in a pipe";
    EXPECT_NE(result.out.find("3 devices: 3 upgraded, 0 unchanged, 0 not verified, 0 failed"),
              std::string::npos);
    ExpectNoCredentials(result, 3);
}

// The protocol's own waits, no --lab- option: the devices go silent to echo for their 3 s
// restart, so the restart watch ends when each is back instead of waiting out 180 attempts
// (which RunCli's one minute would not outlast).
TEST_F(CliDevsim, UpgradesThreeDevicesAtTheProtocolsOwnWaits) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.70", 3, {"--restart-seconds", "3"}));
    const std::string image = MakeImage("4.2.0", 300'000);
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), image));

    const CliResult result =
        RunCli({"--json", "--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath()},
               m_dir.Path());

    ASSERT_EQ(result.status, 0) << result.out << result.err << devsim.Log();
    int upgraded = 0;
    for (const auto& line : SplitLines(result.out)) {
        auto event = ParseFlatJson(line);
        ASSERT_TRUE(event.has_value()) << line;
        if ((*event)["event"].text == "done") {
            EXPECT_EQ((*event)["outcome"].text, "upgraded") << line;
            EXPECT_EQ((*event)["new"].text, "4.2.0") << line;
            ++upgraded;
        }
    }
    EXPECT_EQ(upgraded, 3) << result.out;
    const std::string log = devsim.Log();
    for (int i = 0; i < 3; ++i) {
        const std::string address = "127.0.5.7" + std::to_string(i);
        EXPECT_EQ(ReadFile(devsim.StoreDir() + "/" + address + ".bin"), image) << address;
        // Each went through a whole restart, silent to echo, before the run saw it back.
        EXPECT_NE(log.find(address + ": restarting for 3 s"), std::string::npos) << log;
        EXPECT_NE(log.find(address + ": back, version 4.2.0"), std::string::npos) << log;
    }
    EXPECT_NE(log.find("ICMP echo: restarting devices do not answer"), std::string::npos) << log;
}

TEST_F(CliDevsim, JsonEventsGiveEachFaultItsOutcome) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(
        m_dir.Path(), "127.0.5.20", 4,
        {"--fault", "1:wrong-password", "--fault", "2:no-answer", "--fault", "3:never-back"}));
    // Large enough that the upload's percent steps show.
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("3.0.0", 1'000'000)));

    // The device that never comes back would hold the restart watch for its 180 attempts.
    auto args = WithLabWaits(
        {"--json", "--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath()});
    args.insert(args.end(), {"--lab-echo-attempts", "3"});
    const CliResult result = RunCli(args, m_dir.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    ExpectNoCredentials(result, 4);

    std::vector<std::map<std::string, JsonValue>> events;
    for (const auto& line : SplitLines(result.out)) {
        auto object = ParseFlatJson(line);
        ASSERT_TRUE(object.has_value()) << "not one JSON object: " << line;
        ASSERT_EQ((*object)["event"].type, JsonValue::Type::String) << line;
        ASSERT_EQ((*object)["t_ms"].type, JsonValue::Type::Number) << line;
        events.push_back(std::move(*object));
    }
    ASSERT_FALSE(events.empty());

    struct Expected {
        const char* address;
        const char* outcome;
        const char* reason;
        const char* failure;  // null: no failure code
        bool newVersion;
    };
    const Expected expected[] = {
        {"127.0.5.20", "upgraded", "", nullptr, true},
        {"127.0.5.21", "failed", "Access violation: wrong password", "rejected", false},
        {"127.0.5.22", "failed", "Device not response", "no_reply", false},
        {"127.0.5.23", "failed", "Device not back after the upload: check it", "not_back", false},
    };
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(expected[row].address);
        std::vector<std::string> kinds;
        int lastPercent = 0;
        for (auto& event : events) {
            if (event.count("row") == 0 || event["row"].text != std::to_string(row)) {
                continue;
            }
            EXPECT_EQ(event["address"].text, expected[row].address);
            const std::string kind = event["event"].text;
            kinds.push_back(kind);
            if (kind == "upload") {
                const int percent = std::stoi(event["percent"].text);
                // At most one event per 10 % step.
                EXPECT_GE(percent / 10, lastPercent / 10 + 1);
                EXPECT_LE(percent, 100);
                lastPercent = percent;
            }
            if (kind == "done") {
                EXPECT_EQ(event["outcome"].text, expected[row].outcome);
                EXPECT_EQ(event["reason"].text, expected[row].reason);
                if (expected[row].failure != nullptr) {
                    EXPECT_EQ(event["failure"].text, expected[row].failure);
                } else {
                    EXPECT_EQ(event["failure"].type, JsonValue::Type::Null);
                }
                EXPECT_EQ(event["description"].type, JsonValue::Type::String);
                EXPECT_EQ(event["old"].text, "1.0." + std::to_string(row));
                if (expected[row].newVersion) {
                    EXPECT_EQ(event["new"].text, "3.0.0");
                } else {
                    EXPECT_EQ(event["new"].type, JsonValue::Type::Null);
                }
            }
        }
        ASSERT_GE(kinds.size(), 4u);
        EXPECT_EQ(kinds.front(), "device");
        EXPECT_EQ(kinds[1], "stage");  // reading_version
        EXPECT_EQ(kinds[2], "version");
        EXPECT_EQ(kinds.back(), "done");
        if (row == 0) {
            EXPECT_GT(lastPercent, 0) << "the upload's progress was never reported";
        }
    }
    auto& end = events.back();
    EXPECT_EQ(end["event"].text, "end");
    EXPECT_EQ(end["devices"].text, "4");
    EXPECT_EQ(end["upgraded"].text, "1");
    EXPECT_EQ(end["failed"].text, "3");
    EXPECT_EQ(end["not_verified"].text, "0");
    EXPECT_EQ(end["interrupted"].text, "false");
    EXPECT_EQ(end["exit_status"].text, "1");
}

// One device per outcome: the verdict comes from the versions read before and after, never
// from the upload alone.
TEST_F(CliDevsim, EachOutcomeIsReportedAsItHappened) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.50", 5,
                             {"--fault", "1:never-applies", "--fault", "2:late-reboot:1", "--fault",
                              "3:never-back", "--fault", "4:wrong-password"}));
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("5.0.0", 20'000)));
    auto args = WithLabWaits(
        {"--json", "--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath()});
    args.insert(args.end(), {"--lab-response-queries", "20"});  // outlasts the late reboot
    // The device that never comes back would hold the restart watch for its 180 attempts.
    args.insert(args.end(), {"--lab-echo-attempts", "3"});
    const CliResult result = RunCli(args, m_dir.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;

    struct Expected {
        const char* outcome;
        const char* finalStage;
        std::optional<std::string> newVersion;
    };
    const Expected expected[] = {
        {"upgraded", "complete", "5.0.0"},  {"unchanged", "unchanged", "1.0.1"},
        {"upgraded", "complete", "5.0.0"},   // answered with 1.0.2 first, then rebooted
        {"failed", "failed", std::nullopt},  // answered before the upload, never after
        {"failed", "failed", std::nullopt},
    };
    std::map<int, std::string> lastStage;
    std::map<int, std::map<std::string, JsonValue>> done;
    for (const auto& line : SplitLines(result.out)) {
        auto event = ParseFlatJson(line);
        ASSERT_TRUE(event.has_value()) << line;
        if (event->count("row") == 0) {
            continue;
        }
        const int row = std::stoi((*event)["row"].text);
        if ((*event)["event"].text == "stage") {
            lastStage[row] = (*event)["stage"].text;
        } else if ((*event)["event"].text == "done") {
            done[row] = *event;
        }
    }
    for (int row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(done.count(row), 1u) << result.out;
        EXPECT_EQ(done[row]["outcome"].text, expected[row].outcome);
        EXPECT_EQ(lastStage[row], expected[row].finalStage);
        if (expected[row].newVersion) {
            EXPECT_EQ(done[row]["new"].text, *expected[row].newVersion);
        } else {
            EXPECT_EQ(done[row]["new"].type, JsonValue::Type::Null);
        }
    }
    EXPECT_EQ(done[3]["failure"].text, "not_back");
    EXPECT_EQ(done[4]["failure"].text, "rejected");
}

// Ctrl-C once the device acknowledged the whole image: it will run the new firmware, so it
// is reported, not dropped as "not done".
TEST_F(CliDevsim, CtrlCAfterTheUploadReportsTheDeviceAsInterruptedAfterUpload) {
    Devsim devsim;
    // It runs its old version on for a minute: the response wait has plenty to wait for.
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.60", 2, {"--fault", "0:late-reboot:60"}));
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("6.0.0", 10'000)));
    auto args = WithLabWaits(
        {"--json", "--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath()});
    args.insert(args.end(), {"--lab-response-queries", "1000"});
    // Its echo answers all along (the old firmware runs on): the watch is cut short, so the
    // run reaches the response wait at once.
    args.insert(args.end(), {"--lab-echo-attempts", "3"});
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);

    Program cli;
    ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
    ASSERT_TRUE(cli.WaitForOutput("\"stage\":\"waiting_for_response\"", milliseconds(20000)));
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(5000)), std::optional<int>(130));

    const std::string out = ReadFile(m_dir.File("cli.out"));
    std::optional<std::map<std::string, JsonValue>> done;
    std::optional<std::map<std::string, JsonValue>> end;
    for (const auto& line : SplitLines(out)) {
        auto event = ParseFlatJson(line);
        ASSERT_TRUE(event.has_value()) << line;
        if ((*event)["event"].text == "done") {
            done = event;
        } else if ((*event)["event"].text == "end") {
            end = event;
        }
    }
    ASSERT_TRUE(done.has_value()) << out;
    EXPECT_EQ((*done)["address"].text, "127.0.5.60");
    EXPECT_EQ((*done)["outcome"].text, "interrupted after upload");
    EXPECT_EQ((*done)["old"].text, "1.0.0");
    ASSERT_TRUE(end.has_value()) << out;
    EXPECT_EQ((*end)["interrupted_after_upload"].text, "1");
    EXPECT_EQ((*end)["not_done"].text, "1");
    EXPECT_EQ((*end)["exit_status"].text, "130");
}

// A second stop signal while the first is being acted on (GNU timeout sends TERM twice, an
// operator presses Ctrl-C twice) still ends with the end event and the final report: the
// device that holds the whole image is said to, not left "in progress".
TEST_F(CliDevsim, ARepeatedStopSignalStillEndsWithTheRecord) {
    for (const int number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(number);
        Devsim devsim;
        ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.66", 2, {"--fault", "0:late-reboot:60"}));
        ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("6.0.1", 10'000)));
        auto args = WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                                  devsim.ListPath(), "--report", m_dir.File("twice.json")});
        args.insert(args.end(), {"--lab-response-queries", "1000", "--lab-echo-attempts", "3"});
        args.insert(args.begin(), PLINVAR_CLI_PROGRAM);

        Program cli;
        ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
        ASSERT_TRUE(cli.WaitForOutput("\"stage\":\"waiting_for_response\"", milliseconds(20000)));
        cli.Signal(number);
        std::this_thread::sleep_for(milliseconds(20));
        cli.Signal(number);
        EXPECT_EQ(cli.Wait(milliseconds(5000)), std::optional<int>(128 + number));

        const std::string out = ReadFile(m_dir.File("cli.out"));
        EXPECT_NE(out.find("\"event\":\"end\""), std::string::npos) << out;
        const LoadedReport report = ReadReportFile(m_dir.File("twice.json"));
        ASSERT_EQ(report.entries.size(), 2u) << report.error;
        EXPECT_EQ(report.entries[0].outcome, "interrupted_after_upload");
        EXPECT_EQ(report.entries[1].outcome, "not_started");
    }
}

// With --stop-with-parent, a parent that dies mid-run (a killed controller or job runner)
// stops the run as SIGTERM does: the record is written and the status is 143, not a run that
// goes on flashing devices for nobody.
TEST_F(CliDevsim, AParentThatDiesStopsTheRunWithItsRecord) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.110", 2, {"--fault", "0:no-answer"}));
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("3.1.0", 10'000)));
    // This test takes in the orphaned program, as init would, to read how it ended.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string pidFile = m_dir.File("cli.pid");
    std::vector<std::string> args = {"/bin/sh", "-c", "\"$@\" & echo $! >" + pidFile + "; wait",
                                     "sh", PLINVAR_CLI_PROGRAM};
    for (const std::string& arg :
         WithLabWaits({"--plain", "--stop-with-parent", "--firmware", m_dir.File("fw.bin"),
                       "--devices", devsim.ListPath(), "--report", m_dir.File("orphan.json"),
                       "--lab-request-wait-ms", "30000"})) {
        args.push_back(arg);
    }
    Program parent;
    ASSERT_TRUE(parent.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
    ASSERT_TRUE(parent.WaitForOutput("127.0.5.110  Upload firmware", milliseconds(20000)));
    const pid_t cli = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
    parent.Signal(SIGKILL);
    parent.Wait(milliseconds(5000));

    std::optional<int> status;
    for (int i = 0; i < 500 && !status; ++i) {
        int raw = 0;
        if (::waitpid(cli, &raw, WNOHANG) == cli) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        } else {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(status, std::optional<int>(128 + SIGTERM));
    const LoadedReport report = ReadReportFile(m_dir.File("orphan.json"));
    ASSERT_EQ(report.entries.size(), 2u) << report.error;
    EXPECT_EQ(report.entries[0].outcome, "interrupted");
    EXPECT_EQ(report.entries[1].outcome, "not_started");
}

// Ctrl-C, and a terminal that closes (SIGHUP), stop the run as the Stop button does.
TEST_F(CliDevsim, CtrlCOrHangUpDuringTheUploadStopsTheRun) {
    const struct {
        int number;
        const char* said;
    } signals[] = {{SIGINT, "(interrupted)"}, {SIGHUP, "(stopped by signal 1)"}};
    for (const auto& [number, said] : signals) {
        SCOPED_TRACE(number);
        Devsim devsim;
        // The first device never answers the write request: the upload waits for it.
        ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.30", 2, {"--fault", "0:no-answer"}));
        ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("3.0.0", 10'000)));
        auto args = WithLabWaits({"--firmware", m_dir.File("fw.bin"), "--devices",
                                  devsim.ListPath(), "--report", m_dir.File("r.json")});
        args.insert(args.end(), {"--lab-request-wait-ms", "30000"});  // later options win
        args.insert(args.begin(), PLINVAR_CLI_PROGRAM);

        Program cli;
        ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
        ASSERT_TRUE(cli.WaitForOutput("127.0.5.30  Upload firmware", milliseconds(10000)));
        cli.Signal(number);
        // Far sooner than the write request's wait would end by itself.
        EXPECT_EQ(cli.Wait(milliseconds(5000)), std::optional<int>(128 + number));

        const std::string out = ReadFile(m_dir.File("cli.out"));
        EXPECT_NE(out.find(std::string("1 not done, 1 not started in ")), std::string::npos) << out;
        EXPECT_NE(out.find(said), std::string::npos) << out;
        EXPECT_EQ(out.find("127.0.5.31  taken up"), std::string::npos)
            << "the run went on: " << out;
        EXPECT_TRUE(std::filesystem::is_empty(devsim.StoreDir()));
        const LoadedReport report = ReadReportFile(m_dir.File("r.json"));
        ASSERT_EQ(report.entries.size(), 2u) << report.error;
        EXPECT_EQ(report.entries[0].outcome, "interrupted");
        EXPECT_EQ(report.entries[1].outcome, "not_started");
    }
}

// A reader of the output that goes away (`| grep -m1`) ends only the output: the devices in
// flight end their turns and the report tells how.
TEST_F(CliDevsim, AClosedOutputEndsOnlyTheOutput) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.80", 2));
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("7.0.0", 10'000)));
    auto args = WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                              devsim.ListPath(), "--report", m_dir.File("r.json")});
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
    // The program's output is a pipe whose only reader leaves as soon as it has started.
    const std::string pipe = m_dir.File("out");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Program cli;
    ASSERT_TRUE(cli.Start(args, pipe, m_dir.File("cli.err")));
    ::close(reader);

    EXPECT_EQ(cli.Wait(milliseconds(30000)), std::optional<int>(0))
        << ReadFile(m_dir.File("cli.err"));
    const LoadedReport report = ReadReportFile(m_dir.File("r.json"));
    ASSERT_EQ(report.entries.size(), 2u) << report.error;
    for (const ReportEntry& entry : report.entries) {
        EXPECT_EQ(entry.outcome, "upgraded") << entry.address;
    }
}

// The list on standard input holds every credential: it never lands in a file, not even
// for a program killed mid-run.
TEST_F(CliDevsim, AListOnStandardInputIsNeverWrittenToDisk) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.90", 1, {"--fault", "0:no-answer"}));
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("3.0.0", 10'000)));
    auto args = WithLabWaits({"--firmware", m_dir.File("fw.bin"), "--devices", "-"});
    args.insert(args.end(), {"--lab-request-wait-ms", "30000"});
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
    const std::string temporary = m_dir.File("tmp");
    ASSERT_TRUE(std::filesystem::create_directory(temporary));
    const char* savedTemporary = std::getenv("TMPDIR");
    const std::string saved = savedTemporary != nullptr ? savedTemporary : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);

    Program cli;
    const bool started =
        cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err"), devsim.ListPath());
    savedTemporary != nullptr ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_TRUE(started);
    ASSERT_TRUE(cli.WaitForOutput("127.0.5.90  Upload firmware", milliseconds(10000)))
        << ReadFile(m_dir.File("cli.err"));
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(milliseconds(5000)), std::optional<int>(128 + SIGKILL));
    EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

TEST_F(CliDevsim, CheckReadsVersionsAndWritesNothing) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.5.40", 2));
    // A third device that nobody simulates: it cannot answer.
    std::string list = ReadFile(devsim.ListPath()) + "127.0.5.49:absent:public9:secret9\n";
    ASSERT_TRUE(WriteFile(m_dir.File("check.dlst"), list));

    const CliResult json = RunCli(
        WithLabWaits({"--check", "--json", "--devices", m_dir.File("check.dlst")}), m_dir.Path());
    EXPECT_EQ(json.status, 1) << json.out << json.err;
    auto lines = SplitLines(json.out);
    // The list may be read by others: the warning printed about it is an event too, first.
    ASSERT_FALSE(lines.empty());
    auto warning = ParseFlatJson(lines.front());
    ASSERT_TRUE(warning.has_value()) << lines.front();
    EXPECT_EQ((*warning)["event"].text, "warning");
    EXPECT_NE((*warning)["message"].text.find("chmod 600"), std::string::npos);
    lines.erase(lines.begin());
    ASSERT_EQ(lines.size(), 4u) << json.out;
    const char* versions[] = {"1.0.0", "1.0.1", nullptr};
    for (int row = 0; row < 3; ++row) {
        auto event = ParseFlatJson(lines[static_cast<std::size_t>(row)]);
        ASSERT_TRUE(event.has_value()) << lines[static_cast<std::size_t>(row)];
        EXPECT_EQ((*event)["event"].text, "version");
        if (versions[row] != nullptr) {
            EXPECT_EQ((*event)["version"].text, versions[row]);
        } else {
            EXPECT_EQ((*event)["version"].type, JsonValue::Type::Null);
        }
    }
    auto end = ParseFlatJson(lines[3]);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ((*end)["read"].text, "2");
    EXPECT_EQ((*end)["unread"].text, "1");

    // Plain text, the list read from standard input, and every device answering: exit
    // status 0.
    const CliResult plain =
        RunCli(WithLabWaits({"--check", "--devices", "-"}), m_dir.Path(), devsim.ListPath());
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_NE(plain.out.find("127.0.5.41"), std::string::npos);
    EXPECT_NE(plain.out.find("1.0.1"), std::string::npos);

    EXPECT_TRUE(std::filesystem::is_empty(devsim.StoreDir()));
    EXPECT_EQ(devsim.Log().find("write request"), std::string::npos) << devsim.Log();
    ExpectNoCredentials(json, 10);
    ExpectNoCredentials(plain, 2);
}

}  // namespace
}  // namespace plinvar::test
