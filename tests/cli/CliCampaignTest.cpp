// Fleet campaigns with plinvar-cli against plinvar-devsim on 127.0.9.x: devices in parallel,
// the failure cap, the report and the retry of what did not succeed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"
#include "report/RunReport.h"
#include "transfer/ImageDigest.h"

namespace plinvar::test {
namespace {

using std::chrono::milliseconds;

std::vector<std::map<std::string, JsonValue>> JsonEvents(const std::string& out) {
    std::vector<std::map<std::string, JsonValue>> events;
    for (const auto& line : SplitLines(out)) {
        if (auto object = ParseFlatJson(line)) {
            events.push_back(std::move(*object));
        }
    }
    return events;
}

// The addresses of the devices the run took up, in order.
std::vector<std::string> TakenUp(const std::string& jsonOut) {
    std::vector<std::string> taken;
    for (auto& event : JsonEvents(jsonOut)) {
        if (event["event"].text == "device") {
            taken.push_back(event["address"].text);
        }
    }
    return taken;
}

std::map<std::string, ReportEntry> ByAddress(const LoadedReport& report) {
    std::map<std::string, ReportEntry> entries;
    for (const auto& entry : report.entries) {
        entries[entry.address] = entry;
    }
    return entries;
}

class CliCampaign : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) {
            GTEST_SKIP() << "needs root: devices on ports 69 and 161, raw ICMP echo";
        }
        m_image = MakeImage("2.0.0", 20'000);
        ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), m_image));
    }
    std::string Address(int index) const { return "127.0.9." + std::to_string(m_base + index); }

    TempDir m_dir;
    std::string m_image;
    int m_base = 10;
};

TEST_F(CliCampaign, ParallelRunUpgradesEveryDeviceWithSeveralInFlightAndReportsThem) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 8));
    const CliResult result = RunCli(
        WithLabWaits({"--json", "--parallel", "4", "--firmware", m_dir.File("fw.bin"), "--devices",
                      devsim.ListPath(), "--report", m_dir.File("report.json")}),
        m_dir.Path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;

    // Devices in flight at once, as the events tell: taken up and not yet done.
    int inFlight = 0;
    int most = 0;
    for (auto& event : JsonEvents(result.out)) {
        if (event["event"].text == "device") {
            most = std::max(most, ++inFlight);
        } else if (event["event"].text == "done") {
            --inFlight;
        }
    }
    EXPECT_GT(most, 1);
    EXPECT_LE(most, 4);

    const LoadedReport report = ReadReportFile(m_dir.File("report.json"));
    ASSERT_EQ(report.error, "");
    ASSERT_EQ(report.entries.size(), 8u);
    const auto digest =
        Sha256Hex({reinterpret_cast<const unsigned char*>(m_image.data()), m_image.size()});
    auto entries = ByAddress(report);
    for (int i = 0; i < 8; ++i) {
        const ReportEntry& entry = entries[Address(i)];
        EXPECT_EQ(entry.outcome, "upgraded") << Address(i);
        EXPECT_EQ(entry.oldVersion, "1.0." + std::to_string(i));
        EXPECT_EQ(entry.newVersion, "2.0.0");
        EXPECT_EQ(entry.imageSha256, digest);
        EXPECT_FALSE(entry.startedAt.empty());
        EXPECT_FALSE(entry.endedAt.empty());
        EXPECT_EQ(ReadFile(devsim.StoreDir() + "/" + Address(i) + ".bin"), m_image);
    }
    const std::string text = ReadFile(m_dir.File("report.json"));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(text.find("secret" + std::to_string(i)), std::string::npos);
        EXPECT_EQ(text.find("public" + std::to_string(i)), std::string::npos);
    }
}

TEST_F(CliCampaign, ReportWrittenAfterCtrlCNamesEveryDevice) {
    m_base = 20;
    Devsim devsim;
    // The second device never answers its write request, so the run is caught in it.
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 5, {"--fault", "1:no-answer"}));
    auto args = WithLabWaits({"--plain", "--firmware", m_dir.File("fw.bin"), "--devices",
                              devsim.ListPath(), "--report", m_dir.File("report.csv")});
    args.insert(args.end(), {"--lab-request-wait-ms", "30000"});  // later options win
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
    Program cli;
    ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
    ASSERT_TRUE(cli.WaitForOutput(Address(1) + "  Upload firmware", milliseconds(20000)));
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(milliseconds(10000)), std::optional<int>(130));

    const LoadedReport report = ReadReportFile(m_dir.File("report.csv"));
    ASSERT_EQ(report.error, "");
    auto entries = ByAddress(report);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[Address(0)].outcome, "upgraded");
    EXPECT_EQ(entries[Address(1)].outcome, "interrupted");
    for (int i = 2; i < 5; ++i) {
        EXPECT_EQ(entries[Address(i)].outcome, "not_started") << Address(i);
        EXPECT_EQ(entries[Address(i)].startedAt, "");
    }
}

// A second run on the same report, or on a device the first run has in flight, is refused
// before it writes or sends anything, naming the first run's process.
TEST_F(CliCampaign, ASecondRunOnTheSameReportOrDeviceIsRefused) {
    m_base = 100;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2, {"--fault", "0:no-answer"}));
    auto command = [&](const std::string& report) {
        auto args = WithLabWaits({"--plain", "--firmware", m_dir.File("fw.bin"), "--devices",
                                  devsim.ListPath(), "--report", m_dir.File(report)});
        args.insert(args.end(), {"--lab-request-wait-ms", "30000"});  // later options win
        return args;
    };
    auto args = command("first.json");
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
    Program first;
    ASSERT_TRUE(first.Start(args, m_dir.File("first.out"), m_dir.File("first.err")));
    ASSERT_TRUE(first.WaitForOutput(Address(0) + "  Upload firmware", milliseconds(20000)));
    const std::string holder = "(process " + std::to_string(first.Pid()) + ")";

    const CliResult sameReport = RunCli(command("first.json"), m_dir.Path());
    EXPECT_EQ(sameReport.status, 2) << sameReport.err;
    EXPECT_NE(sameReport.err.find("the report " + m_dir.File("first.json") +
                                  " is kept by another run " + holder),
              std::string::npos)
        << sameReport.err;

    const CliResult sameDevice = RunCli(command("second.json"), m_dir.Path());
    EXPECT_EQ(sameDevice.status, 2) << sameDevice.err;
    EXPECT_NE(sameDevice.err.find("another run on this machine is upgrading 1 of the listed "
                                  "devices: " +
                                  Address(0) + " " + holder),
              std::string::npos)
        << sameDevice.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("second.json")));

    // The report being written is no outcome yet: a retry of it, or its plan, waits for the end.
    for (const bool dryRun : {false, true}) {
        auto retry = WithLabWaits({"--plain", "--firmware", m_dir.File("fw.bin"), "--devices",
                                   devsim.ListPath(), "--retry-failed", m_dir.File("first.json")});
        if (dryRun) {
            retry.push_back("--dry-run");
        } else {
            retry.insert(retry.end(), {"--report", m_dir.File("third.json")});
        }
        const CliResult retried = RunCli(retry, m_dir.Path());
        EXPECT_EQ(retried.status, 2) << retried.err;
        EXPECT_NE(retried.err.find("the report " + m_dir.File("first.json") +
                                   " is kept by another run " + holder),
                  std::string::npos)
            << retried.err;
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("third.json")));

    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(milliseconds(10000)), std::optional<int>(130));
    // Nothing reached a device but the first run's write request.
    EXPECT_TRUE(std::filesystem::is_empty(devsim.StoreDir()));
    const LoadedReport report = ReadReportFile(m_dir.File("first.json"));
    ASSERT_EQ(report.entries.size(), 2u) << report.error;
    EXPECT_EQ(report.entries[0].outcome, "interrupted");
}

// A report left by a crash tells, read alone as any JSON reader takes it, that the run did not
// end, which devices were in flight, and which of them may already hold the whole image.
TEST_F(CliCampaign, ReportLeftByAKillNamesTheDevicesInFlight) {
    m_base = 80;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3,
                             {"--fault", "0:never-back", "--fault", "1:no-answer"}));
    auto args =
        WithLabWaits({"--plain", "--parallel", "2", "--firmware", m_dir.File("fw.bin"), "--devices",
                      devsim.ListPath(), "--report", m_dir.File("crash.json")});
    args.insert(args.end(), {"--lab-request-wait-ms", "30000"});  // later options win
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
    Program cli;
    ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
    ASSERT_TRUE(cli.WaitForOutput(Address(0) + "  taken up", milliseconds(20000)));
    // Written before the first device: every device, none started.
    const LoadedReport first = ReadReportFile(m_dir.File("crash.json"));
    ASSERT_EQ(first.entries.size(), 3u) << first.error;
    ASSERT_TRUE(cli.WaitForOutput(Address(0) + "  Upgrade ...", milliseconds(20000)));
    ASSERT_TRUE(cli.WaitForOutput(Address(1) + "  Upload firmware", milliseconds(20000)));
    cli.Signal(SIGKILL);
    cli.Wait(milliseconds(10000));

    // The file alone: nothing beside it to add.
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("crash.json.journal")));
    const nlohmann::json json = nlohmann::json::parse(ReadFile(m_dir.File("crash.json")));
    const nlohmann::json& run = json["run"];
    EXPECT_EQ(run["complete"], false);
    EXPECT_TRUE(run["exit_status"].is_null());
    EXPECT_TRUE(run["started_at"].is_string());
    EXPECT_EQ(run["image"]["name"], "fw.bin");
    EXPECT_EQ(run["image"]["sha256"],
              Sha256Hex({reinterpret_cast<const unsigned char*>(m_image.data()), m_image.size()}));
    EXPECT_EQ(run["settings"]["parallel"], 2);
    std::map<std::string, std::string> outcomes;
    for (const nlohmann::json& device : json["devices"]) {
        outcomes[device["address"].get<std::string>()] = device["outcome"].get<std::string>();
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{Address(0), "uploaded"},
                                                            {Address(1), "in_progress"},
                                                            {Address(2), "not_started"}}));
    // Our own reader agrees.
    auto entries = ByAddress(ReadReportFile(m_dir.File("crash.json")));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[Address(0)].outcome, "uploaded");
}

// Killed at any moment, a CSV report reads alone too: a row for the run that says it has not
// ended, then one row per device, each row of one size, whatever the kill interrupted.
TEST_F(CliCampaign, ReportKilledAtAnyMomentReadsAlone) {
    m_base = 100;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 6));
    for (const int afterMs : {0, 40, 150, 400, 900}) {
        SCOPED_TRACE(afterMs);
        const std::string report = m_dir.File("kill" + std::to_string(afterMs) + ".csv");
        auto args =
            WithLabWaits({"--plain", "--parallel", "3", "--firmware", m_dir.File("fw.bin"),
                          "--devices", devsim.ListPath(), "--report", report, "--no-history"});
        args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
        Program cli;
        ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
        std::this_thread::sleep_for(milliseconds(afterMs));
        cli.Signal(SIGKILL);
        cli.Wait(milliseconds(10000));
        if (!std::filesystem::exists(report)) {
            continue;  // killed before the report was first written
        }
        const LoadedReport read = ReadReportFile(report);
        ASSERT_EQ(read.error, "");
        EXPECT_EQ(read.entries.size(), 6u);
        const std::vector<std::string> lines = SplitLines(ReadFile(report));
        ASSERT_GE(lines.size(), 8u);
        EXPECT_NE(lines[1].find(",run_not_ended,"), std::string::npos) << lines[1];
        for (std::size_t i = 3; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].size(), lines[2].size()) << lines[i];
        }
    }
}

// A journal an earlier version left beside a report is no part of a newer report at that
// path: a retry of it never takes the journal's word, and no run removes what it did not
// write.
TEST_F(CliCampaign, AJournalBesideAReportItDoesNotBelongToIsNeverApplied) {
    m_base = 110;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2, {"--fault", "1:wrong-password"}));
    const std::string wave = m_dir.File("wave.json");
    const std::string journal = wave + ".journal";
    // Another run's journal, written after this path's report, saying device 1 was upgraded.
    auto runWave = [&] {
        return RunCli(WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                                    devsim.ListPath(), "--report", wave}),
                      m_dir.Path());
    };
    ASSERT_TRUE(WriteFile(journal,
                          "{\"report\":\"plinvar\",\"version\":1,\"devices\":[{"
                          "\"address\":\"" +
                              Address(1) + "\",\"outcome\":\"upgraded\",\"image_sha256\":\"" +
                              std::string(64, 'c') + "\"}]}\n"));
    const CliResult first = runWave();
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_TRUE(std::filesystem::exists(journal)) << "not this run's to remove";
    std::filesystem::last_write_time(
        journal, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));

    const CliResult retry = RunCli(
        WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath(),
                      "--retry-failed", wave, "--report", m_dir.File("wave2.json")}),
        m_dir.Path());
    EXPECT_EQ(retry.status, 1) << retry.out << retry.err;
    EXPECT_EQ(TakenUp(retry.out), (std::vector<std::string>{Address(1)}));
    const auto entries = ByAddress(ReadReportFile(m_dir.File("wave2.json")));
    EXPECT_EQ(entries.at(Address(1)).outcome, "failed");
    EXPECT_TRUE(std::filesystem::exists(journal));
}

// Rows 1 and 3 fail; the retry takes up exactly those, with their credentials from the list.
TEST_F(CliCampaign, RetryTakesUpExactlyTheDevicesThatDidNotSucceed) {
    m_base = 30;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 5,
                             {"--fault", "1:wrong-password", "--fault", "3:error-mid-data"}));
    const CliResult first =
        RunCli(WithLabWaits({"--json", "--parallel", "2", "--firmware", m_dir.File("fw.bin"),
                             "--devices", devsim.ListPath(), "--report", m_dir.File("wave1.json")}),
               m_dir.Path());
    EXPECT_EQ(first.status, 1) << first.out << first.err;

    const CliResult retry =
        RunCli(WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                             devsim.ListPath(), "--retry-failed", m_dir.File("wave1.json"),
                             "--report", m_dir.File("wave2.csv")}),
               m_dir.Path());
    EXPECT_EQ(retry.status, 1) << retry.out << retry.err;
    EXPECT_EQ(TakenUp(retry.out), (std::vector<std::string>{Address(1), Address(3)}));
    // The wave's report is the campaign's: the devices it did not take up are carried over
    // from the first wave as they were.
    const LoadedReport report = ReadReportFile(m_dir.File("wave2.csv"));
    ASSERT_EQ(report.error, "");
    ASSERT_EQ(report.entries.size(), 5u);
    auto wave1 = ByAddress(ReadReportFile(m_dir.File("wave1.json")));
    for (int i : {0, 2, 4}) {
        EXPECT_EQ(report.entries[static_cast<std::size_t>(i)].outcome, "upgraded");
        EXPECT_EQ(report.entries[static_cast<std::size_t>(i)].carriedOver, "wave1.json");
        EXPECT_EQ(report.entries[static_cast<std::size_t>(i)].endedAt, wave1[Address(i)].endedAt);
    }
    EXPECT_EQ(report.entries[1].failure, "rejected");
    EXPECT_EQ(report.entries[1].carriedOver, "");
    EXPECT_EQ(report.entries[3].failure, "device_error");

    // A list that lacks a device still to retry: the device is named, the wave runs the others
    // and ends 1, and its report still names the whole fleet.
    const std::vector<std::string> lines = SplitLines(ReadFile(devsim.ListPath()));
    std::string shorter;
    for (const std::string& line : lines) {
        if (line.rfind(Address(3) + ":", 0) != 0) {
            shorter += line + "\n";
        }
    }
    ASSERT_TRUE(WriteFile(m_dir.File("shorter.dlst"), shorter));
    const CliResult partial =
        RunCli(WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                             m_dir.File("shorter.dlst"), "--retry-failed", m_dir.File("wave2.csv"),
                             "--report", m_dir.File("wave3.json")}),
               m_dir.Path());
    EXPECT_EQ(partial.status, 1) << partial.out << partial.err;
    EXPECT_NE(partial.err.find(
                  "plinvar-cli: 1 device to retry is not in the device list: " + Address(3) + "\n"),
              std::string::npos)
        << partial.err;
    EXPECT_EQ(TakenUp(partial.out), (std::vector<std::string>{Address(1)}));
    const LoadedReport third = ReadReportFile(m_dir.File("wave3.json"));
    ASSERT_EQ(third.entries.size(), 5u) << third.error;
    EXPECT_EQ(third.entries[3].failure, "device_error");
    EXPECT_EQ(third.entries[3].carriedOver, "wave2.csv");
    EXPECT_EQ(third.entries[0].carriedOver, "wave1.json");  // still from where it was done

    // Once everything succeeded there is nothing left to retry; the report is still written.
    const std::string done = m_dir.File("done.csv");
    ASSERT_TRUE(WriteFile(done,
                          "address,description,old_version,new_version,outcome,failure,reason,"
                          "image_sha256,started_at,ended_at\n" +
                              Address(0) + ",d,1,2,upgraded,,,x,,\n"));
    const CliResult nothing =
        RunCli(WithLabWaits({"--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath(),
                             "--retry-failed", done, "--report", m_dir.File("after-done.json")}),
               m_dir.Path());
    EXPECT_EQ(nothing.status, 0) << nothing.out << nothing.err;
    EXPECT_NE(nothing.out.find("Nothing to retry"), std::string::npos) << nothing.out;
    const LoadedReport carried = ReadReportFile(m_dir.File("after-done.json"));
    ASSERT_EQ(carried.entries.size(), 1u) << carried.error;
    EXPECT_EQ(carried.entries[0].outcome, "upgraded");
}

// The report's room is taken when the run starts and each change is written in place, so a file
// system that fills up during the run costs the record nothing: the devices go on and the report
// ends complete and true, with nothing said of a failed write.
TEST_F(CliCampaign, AFileSystemThatFillsUpMidRunKeepsTheReportTrue) {
    m_base = 70;
    const std::string mount = m_dir.File("small");
    std::filesystem::create_directory(mount);
    if (std::system(("mount -t tmpfs -o size=64k tmpfs " + mount).c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a small file system here";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { std::system(("umount " + path).c_str()); }
    } unmount{mount};

    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    auto args = WithLabWaits({"--plain", "--firmware", m_dir.File("fw.bin"), "--devices",
                              devsim.ListPath(), "--report", mount + "/report.json"});
    args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
    Program cli;
    ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
    ASSERT_TRUE(cli.WaitForOutput(Address(0) + "  taken up", milliseconds(20000)));
    // The file system fills up: no new file fits any more.
    std::system(("dd if=/dev/zero of=" + mount + "/filler bs=4k 2>/dev/null").c_str());
    EXPECT_EQ(cli.Wait(milliseconds(60000)), std::optional<int>(0));
    const std::string err = ReadFile(m_dir.File("cli.err"));
    EXPECT_EQ(err.find("cannot write the report"), std::string::npos) << err;
    const LoadedReport report = ReadReportFile(mount + "/report.json");
    ASSERT_EQ(report.entries.size(), 3u) << report.error;
    for (const ReportEntry& entry : report.entries) {
        EXPECT_EQ(entry.outcome, "upgraded") << entry.address;
    }
    EXPECT_NE(ReadFile(m_dir.File("cli.out")).find("3 devices: 3 upgraded"), std::string::npos);
}

// A report that cannot be finished is a run that did not end well, whatever its devices did:
// the file system fills up, then a device's entry outgrows its slot (a long model text), so
// the report has to be written whole again and cannot be. The devices go on and are upgraded;
// the failure is said once when it happens and once at the end, and the exit status is 1.
// The small file system is the program's own, in a mount namespace of its own, gone with it.
TEST_F(CliCampaign, AReportThatCannotBeFinishedMakesTheExitStatusOne) {
    m_base = 140;
    if (::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/nsenter", X_OK) != 0) {
        GTEST_SKIP() << "needs unshare and nsenter (util-linux)";
    }
    const std::string mount = m_dir.File("small");
    std::filesystem::create_directory(mount);
    Devsim devsim;
    const std::string longModel = "Plinvar simulated device, model A, " + std::string(700, 'x');
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2,
                             {"--model", "1:.1.3.6.1.4.1.32473.2.1:" + longModel}));
    const std::string report = mount + "/report.json";
    std::string command = "mount -t tmpfs -o size=64k tmpfs " + mount + " && exec";
    for (const std::string& arg :
         WithLabWaits({PLINVAR_CLI_PROGRAM, "--plain", "--no-history", "--model",
                       ".1.3.6.1.4.1.32473.2", "--firmware", m_dir.File("fw.bin"), "--devices",
                       devsim.ListPath(), "--report", report})) {
        command += " '" + arg + "'";
    }
    Program cli;
    ASSERT_TRUE(cli.Start(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", command},
        m_dir.File("cli.out"), m_dir.File("cli.err")));
    ASSERT_TRUE(cli.WaitForOutput(Address(0) + "  taken up", milliseconds(20000)))
        << ReadFile(m_dir.File("cli.err"));
    // The report is in place with room for each device as it was when the run started; now
    // nothing more fits on its file system.
    const std::string fill = "/usr/bin/nsenter -t " + std::to_string(cli.Pid()) +
                             " -m dd if=/dev/zero of=" + mount + "/filler bs=4k 2>/dev/null";
    ASSERT_NE(std::system(fill.c_str()), -1);
    EXPECT_EQ(cli.Wait(milliseconds(60000)), std::optional<int>(1));
    const std::string err = ReadFile(m_dir.File("cli.err"));
    const std::string said = "cannot write the report " + report + ": No space left on device";
    const std::size_t first = err.find(said);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(said, first + 1), std::string::npos) << "said once: " << err;
    EXPECT_NE(err.find("plinvar-cli: the report " + report +
                       " is not written: No space left on device\n"),
              std::string::npos)
        << err;
    EXPECT_NE(ReadFile(m_dir.File("cli.out")).find("2 devices: 2 upgraded"), std::string::npos)
        << ReadFile(m_dir.File("cli.out"));
}

TEST_F(CliCampaign, MaxFailuresStopsTakingUpDevices) {
    m_base = 40;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 5, {"--fault", "1:wrong-password"}));
    const CliResult result =
        RunCli(WithLabWaits({"--plain", "--max-failures", "1", "--firmware", m_dir.File("fw.bin"),
                             "--devices", devsim.ListPath()}),
               m_dir.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("5 devices: 1 upgraded, 0 unchanged, 0 not verified, 1 failed, "
                              "3 not started"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("; stopped taking up devices: 1 device failed, --max-failures 1\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find(Address(2) + "  taken up"), std::string::npos) << result.out;
}

// A wave below its threshold stops the campaign: the devices of the later waves are never
// taken up, the report names their wave and why they were left, and the exit status is 1.
TEST_F(CliCampaign, AShortWaveStopsTheCampaign) {
    m_base = 120;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 5, {"--fault", "1:wrong-password"}));
    const std::string report = m_dir.File("waves.json");
    const CliResult result =
        RunCli(WithLabWaits({"--json", "--parallel", "4", "--waves", "1,1,100%", "--report", report,
                             "--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath()}),
               m_dir.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(TakenUp(result.out), (std::vector<std::string>{Address(0), Address(1)}));
    std::vector<std::string> waves;
    std::string halted;
    for (auto& event : JsonEvents(result.out)) {
        if (event["event"].text == "wave") {
            waves.push_back(event["wave"].text + ":" + event["succeeded"].text + "/" +
                            event["devices"].text + ":" + event["met"].text);
        } else if (event["event"].text == "halted") {
            halted = event["cause"].text + ":" + event["wave"].text + ":" + event["reason"].text;
        } else if (event["event"].text == "done") {
            EXPECT_EQ(event["wave"].text, event["address"].text == Address(0) ? "1" : "2");
        }
    }
    EXPECT_EQ(waves, (std::vector<std::string>{"1:1/1:true", "2:0/1:false"}));
    EXPECT_EQ(halted, "wave_short:2:wave 2 fell short of its success threshold of 100%");
    auto entries = ByAddress(ReadReportFile(report));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[Address(0)].outcome, "upgraded");
    EXPECT_EQ(entries[Address(1)].outcome, "failed");
    for (int i : {2, 3, 4}) {
        EXPECT_EQ(entries[Address(i)].outcome, "not_started") << i;
        EXPECT_EQ(entries[Address(i)].reason, "wave 2 fell short of its success threshold of 100%");
        EXPECT_EQ(entries[Address(i)].wave, 3) << i;
    }
    EXPECT_FALSE(std::filesystem::exists(devsim.StoreDir() + "/" + Address(2) + ".bin"));
}

TEST_F(CliCampaign, ExpectedVersionDecidesAndCurrentDevicesAreLeftAlone) {
    m_base = 50;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2));
    // Device 1 reports 1.0.1 before: it counts as current and is not written.
    const CliResult result =
        RunCli(WithLabWaits({"--plain", "--expect-version", "1.0.1", "--skip-current", "--firmware",
                             m_dir.File("fw.bin"), "--devices", devsim.ListPath()}),
               m_dir.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("Reports version 2.0.0, expected 1.0.1"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("1 failed, 1 already current"), std::string::npos) << result.out;
    EXPECT_FALSE(std::filesystem::exists(devsim.StoreDir() + "/" + Address(1) + ".bin"));
}

TEST_F(CliCampaign, CheckReadsEveryVersionInParallel) {
    m_base = 60;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 6));
    const CliResult result = RunCli(
        WithLabWaits({"--check", "--json", "--parallel", "3", "--devices", devsim.ListPath()}),
        m_dir.Path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    std::map<std::string, std::string> versions;
    for (auto& event : JsonEvents(result.out)) {
        if (event["event"].text == "version") {
            versions[event["address"].text] = event["version"].text;
        }
    }
    ASSERT_EQ(versions.size(), 6u) << result.out;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(versions[Address(i)], "1.0." + std::to_string(i));
    }
    EXPECT_NE(result.out.find("\"read\":6"), std::string::npos) << result.out;
}

// Every run leaves its report in the history folder, which the test points at a folder of
// its own; the record never changes what the run tells or how it ends.
class CliHistory : public CliCampaign {
protected:
    void SetUp() override {
        CliCampaign::SetUp();
        if (const char* saved = std::getenv("XDG_STATE_HOME")) {
            m_saved = saved;
        }
    }
    void TearDown() override {
        if (m_saved) {
            ::setenv("XDG_STATE_HOME", m_saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
    }
    CliResult Run(const std::string& devices, std::vector<std::string> extra) {
        std::vector<std::string> args = {"--plain", "--firmware", m_dir.File("fw.bin"), "--devices",
                                         devices};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(WithLabWaits(args), m_dir.Path());
    }

    std::optional<std::string> m_saved;
};

TEST_F(CliHistory, EachRunLeavesItsReportAsAPrivateFileOfItsOwn) {
    m_base = 90;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2, {"--fault", "1:wrong-password"}));
    const std::string state = m_dir.File("state");
    ASSERT_EQ(::setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
    const std::string folder = state + "/plinvar/runs";

    const CliResult first = Run(devsim.ListPath(), {"--report", m_dir.File("report.json")});
    EXPECT_EQ(first.status, 1) << first.out << first.err;
    EXPECT_EQ(first.err.find("history"), std::string::npos) << first.err;
    const CliResult second = Run(devsim.ListPath(), {});
    EXPECT_EQ(second.status, 1) << second.out << second.err;

    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    const std::regex name(R"(\d{4}-\d\d-\d\dT\d\d-\d\d-\d\dZ(_\d+)?\.json)");
    for (const std::string& each : names) {
        EXPECT_TRUE(std::regex_match(each, name)) << each;
        EXPECT_EQ(std::filesystem::status(folder + "/" + each).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    // The first run's record is its --report, entry for entry.
    const LoadedReport kept = ReadReportFile(folder + "/" + names[0]);
    ASSERT_EQ(kept.error, "");
    EXPECT_EQ(kept.entries, ReadReportFile(m_dir.File("report.json")).entries);
    ASSERT_EQ(kept.entries.size(), 2u);
    EXPECT_EQ(ByAddress(kept)[Address(1)].outcome, "failed");
}

TEST_F(CliHistory, NoHistoryLeavesNothingAndAFailedRecordIsOnlySaid) {
    m_base = 95;
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool stateIsAFile;
        bool toldOnStderr;
    };
    const Case cases[] = {
        {"asked for none", {"--no-history"}, false, false},
        {"the state folder is a file", {}, true, true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A device of its own for each case, still to be upgraded.
        const std::string own = m_dir.File("case" + std::to_string(index));
        std::filesystem::create_directory(own);
        Devsim devsim;
        ASSERT_TRUE(devsim.Start(own, Address(index++), 1));
        const std::string state = m_dir.File(std::string("state-") + c.name);
        if (c.stateIsAFile) {
            ASSERT_TRUE(WriteFile(state, ""));
        }
        ASSERT_EQ(::setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
        const CliResult result = Run(devsim.ListPath(), c.extra);
        // The device succeeded: the record, kept or not, leaves the status at 0.
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("1 device: 1 upgraded"), std::string::npos) << result.out;
        EXPECT_FALSE(std::filesystem::is_directory(state)) << "nothing made";
        const std::string told = "plinvar-cli: this run is not kept in the history: " + state +
                                 "/plinvar: Not a directory\n";
        // Besides the line that names the image (the first) and the one of the longest wait
        // (once the run has begun), only that.
        std::istringstream lines(result.err);
        std::string line;
        std::string rest;
        int opening = 0;
        for (bool first = true; std::getline(lines, line); first = false) {
            if (first || line.find("holds its place that long)") != std::string::npos) {
                ++opening;
            } else {
                rest += line + "\n";
            }
        }
        EXPECT_EQ(opening, 2) << result.err;
        EXPECT_EQ(rest, c.toldOnStderr ? told : "") << result.err;
    }
}

}  // namespace
}  // namespace plinvar::test
