// The dry run, the image's expected digest, the run's opening line and the inventory, with
// plinvar-cli against plinvar-devsim on 127.0.11.x.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"
#include "report/ReportJournal.h"
#include "report/RunReport.h"
#include "transfer/ImageDigest.h"

namespace plinvar::test {
namespace {

using std::chrono::milliseconds;
using Event = std::map<std::string, JsonValue>;

std::vector<Event> Events(const std::string& out, const std::string& kind) {
    std::vector<Event> events;
    for (const auto& line : SplitLines(out)) {
        if (auto object = ParseFlatJson(line); object && (*object)["event"].text == kind) {
            events.push_back(std::move(*object));
        }
    }
    return events;
}

// One field of every event, in order; "null" for a null.
std::vector<std::string> Field(const std::vector<Event>& events, const std::string& name) {
    std::vector<std::string> values;
    for (const Event& event : events) {
        const auto found = event.find(name);
        values.push_back(found == event.end()                          ? "(none)"
                         : found->second.type == JsonValue::Type::Null ? "null"
                                                                       : found->second.text);
    }
    return values;
}

using Texts = std::vector<std::string>;

class CliPlan : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) {
            GTEST_SKIP() << "needs root: devices on ports 69 and 161, raw ICMP echo";
        }
        m_image = MakeImage("2.0.0", 20'000);
        ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), m_image));
        m_sha256 =
            Sha256Hex({reinterpret_cast<const unsigned char*>(m_image.data()), m_image.size()});
    }
    std::string Address(int index) const { return "127.0.11." + std::to_string(m_base + index); }

    // The devsim's three devices (1.0.0, 1.0.1, 1.0.2) with row 1 given a community its
    // device does not know, so it stays silent, and a fourth row that nobody simulates.
    std::string MixedList(const Devsim& devsim) {
        std::string list;
        for (const std::string& line : SplitLines(ReadFile(devsim.ListPath()))) {
            if (line.rfind(Address(1) + ":", 0) == 0) {
                list += Address(1) + ":silent:wrongcommunity:secret1\n";
            } else {
                list += line + "\n";
            }
        }
        list += Address(9) + ":absent:public9:secret9\n";
        const std::string path = m_dir.File("mixed.dlst");
        EXPECT_TRUE(WriteFile(path, list));
        return path;
    }

    TempDir m_dir;
    std::string m_image;
    std::string m_sha256;
    int m_base = 10;
};

// What the dry run plans, in list order whatever order the answers come in (the silent row 1
// answers last of the first three), and what it leaves: no device written, nothing stored.
TEST_F(CliPlan, DryRunPlansEveryDeviceInListOrderAndWritesNothing) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    const std::string mixed = MixedList(devsim);
    struct Case {
        std::string list;
        Texts options;
        Texts plans;
        int status;
    };
    const std::vector<Case> cases = {
        {mixed, {}, {"would_upgrade", "unreachable", "would_upgrade", "unreachable"}, 1},
        {mixed,
         {"--expect-version", "1.0.0", "--skip-current"},
         {"current", "unreachable", "would_upgrade", "unreachable"},
         1},
        // A run without --skip-current writes a device that already reports V: so does the plan.
        {devsim.ListPath(),
         {"--expect-version", "1.0.0"},
         {"would_upgrade", "would_upgrade", "would_upgrade"},
         0},
        {devsim.ListPath(),
         {"--expect-version", "1.0.2", "--skip-current", "--blksize", "1428"},
         {"would_upgrade", "would_upgrade", "current"},
         0},
    };
    for (const Case& c : cases) {
        Texts args = {"--dry-run",          "--json",    "--parallel", "4", "--firmware",
                      m_dir.File("fw.bin"), "--devices", c.list};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.list + " " + (c.options.empty() ? "" : c.options[0]));
        const CliResult result = RunCli(WithLabWaits(args), m_dir.Path());
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        const auto plans = Events(result.out, "plan");
        EXPECT_EQ(Field(plans, "plan"), c.plans) << result.out;
        Texts rows;
        for (std::size_t row = 0; row < c.plans.size(); ++row) {
            rows.push_back(std::to_string(row));
        }
        EXPECT_EQ(Field(plans, "row"), rows);
        const auto end = Events(result.out, "end");
        ASSERT_EQ(end.size(), 1u) << result.out;
        for (const char* plan : {"would_upgrade", "current", "unreachable"}) {
            EXPECT_EQ(Field(end, plan)[0],
                      std::to_string(std::count(c.plans.begin(), c.plans.end(), plan)));
        }
        EXPECT_EQ(Field(end, "exit_status")[0], std::to_string(c.status));
        EXPECT_NE(
            result.err.find("plinvar-cli: " + m_dir.File("fw.bin") + ", 20000 bytes, SHA-256 " +
                            m_sha256 + ", " + std::to_string(c.plans.size()) + " devices, " +
                            std::to_string(std::min<std::size_t>(c.plans.size(), 4)) + " at once"),
            std::string::npos)
            << result.err;
        EXPECT_EQ(result.out.find("secret"), std::string::npos);
        EXPECT_EQ(result.err.find("secret"), std::string::npos);
    }
    const CliResult mixedJson =
        RunCli(WithLabWaits({"--dry-run", "--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                             mixed, "--expect-version", "1.0.0", "--skip-current"}),
               m_dir.Path());
    const auto plans = Events(mixedJson.out, "plan");
    EXPECT_EQ(Field(plans, "address"), (Texts{Address(0), Address(1), Address(2), Address(9)}));
    EXPECT_EQ(Field(plans, "version"), (Texts{"1.0.0", "null", "1.0.2", "null"}));
    EXPECT_EQ(Field(plans, "description"),
              (Texts{"simulated device 0", "silent", "simulated device 2", "absent"}));
    EXPECT_NE(mixedJson.err.find(", expect 1.0.0, skip current, dry run\n"), std::string::npos)
        << mixedJson.err;

    // Plain lines say the same in words, one per device and a count.
    const CliResult plain = RunCli(WithLabWaits({"--dry-run", "--firmware", m_dir.File("fw.bin"),
                                                 "--devices", mixed, "--expect-version", "1.0.0"}),
                                   m_dir.Path());
    EXPECT_EQ(plain.status, 1);
    const Texts lines = SplitLines(plain.out);
    ASSERT_EQ(lines.size(), 5u) << plain.out;
    EXPECT_NE(lines[0].find("would upgrade, reports 1.0.0 (the expected version; --skip-current "
                            "would leave it)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("unreachable: no answer to the version query"), std::string::npos);
    EXPECT_NE(lines[2].find("would upgrade, reports 1.0.2"), std::string::npos);
    EXPECT_EQ(lines[4],
              "4 devices: 2 would upgrade, 0 already current, 2 unreachable; dry run, nothing "
              "written");

    // Nothing was written to any device: no write request, nothing stored, versions as before.
    EXPECT_TRUE(std::filesystem::is_empty(devsim.StoreDir()));
    EXPECT_EQ(devsim.Log().find("write request"), std::string::npos) << devsim.Log();
    const CliResult check =
        RunCli(WithLabWaits({"--check", "--json", "--devices", devsim.ListPath()}), m_dir.Path());
    EXPECT_EQ(Field(Events(check.out, "version"), "version"), (Texts{"1.0.0", "1.0.1", "1.0.2"}));
}

// The plan is what the run then does: the same command line without --dry-run upgrades the
// devices planned as would_upgrade and leaves the current one alone.
// With waves, the plan gives each device its wave, in JSON and in the plain lines.
TEST_F(CliPlan, DryRunShowsEachDevicesWave) {
    m_base = 140;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    const Texts args = {"--dry-run", "--firmware",      m_dir.File("fw.bin"),
                        "--devices", devsim.ListPath(), "--waves",
                        "2",         "--parallel",      "3"};
    Texts json = args;
    json.push_back("--json");
    const CliResult result = RunCli(WithLabWaits(json), m_dir.Path());
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(Field(Events(result.out, "plan"), "wave"), (Texts{"1", "1", "2"})) << result.out;
    EXPECT_NE(result.err.find(", waves 2 (2 waves, each to reach 100%)"), std::string::npos)
        << result.err;

    const CliResult plain = RunCli(WithLabWaits(args), m_dir.Path());
    const Texts lines = SplitLines(plain.out);
    ASSERT_GE(lines.size(), 3u) << plain.out;
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_NE(
            lines[row].find(row < 2 ? " wave 1    would upgrade" : " wave 2    would upgrade"),
            std::string::npos)
            << lines[row];
    }
}

TEST_F(CliPlan, TheRunDoesWhatItsDryRunPlanned) {
    m_base = 20;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    const std::string image = MakeImage("1.0.1", 20'000);
    const std::string path = m_dir.File("fw-1.0.1.bin");
    ASSERT_TRUE(WriteFile(path, image));
    const std::string sha256 =
        Sha256Hex({reinterpret_cast<const unsigned char*>(image.data()), image.size()});
    // Any case of the digest's hexadecimal digits is the same digest.
    std::string upper = sha256;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const Texts command = {"--json",
                           "--parallel",
                           "2",
                           "--firmware",
                           path,
                           "--devices",
                           devsim.ListPath(),
                           "--expect-version",
                           "1.0.1",
                           "--skip-current",
                           "--image-sha256",
                           upper};
    Texts dry = command;
    dry.push_back("--dry-run");
    const CliResult plan = RunCli(WithLabWaits(dry), m_dir.Path());
    EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_EQ(Field(Events(plan.out, "plan"), "plan"),
              (Texts{"would_upgrade", "current", "would_upgrade"}));

    const CliResult run = RunCli(WithLabWaits(command), m_dir.Path());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    auto done = Events(run.out, "done");
    std::sort(done.begin(), done.end(), [](Event& a, Event& b) {
        return std::stoi(a["row"].text) < std::stoi(b["row"].text);
    });
    EXPECT_EQ(Field(done, "outcome_code"), (Texts{"upgraded", "already_current", "upgraded"}));
    EXPECT_EQ(ReadFile(devsim.StoreDir() + "/" + Address(0) + ".bin"), image);
    EXPECT_FALSE(std::filesystem::exists(devsim.StoreDir() + "/" + Address(1) + ".bin"));
    // The run's opening line, once, before the first device's event; the dry run's the same.
    const std::string header = "plinvar-cli: " + path + ", 20000 bytes, SHA-256 " + sha256 +
                               ", 3 devices, 2 at once, expect 1.0.1, skip current";
    EXPECT_NE(run.err.find(header + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(header), run.err.rfind(header));
    EXPECT_NE(plan.err.find(header + ", dry run\n"), std::string::npos) << plan.err;
}

// The plan of a retry wave covers the devices the wave would take up, and nothing else.
TEST_F(CliPlan, DryRunOfARetryPlansOnlyTheDevicesToRetry) {
    m_base = 70;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3, {"--fault", "1:wrong-password"}));
    const CliResult wave =
        RunCli(WithLabWaits({"--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                             devsim.ListPath(), "--report", m_dir.File("wave1.json")}),
               m_dir.Path());
    ASSERT_EQ(wave.status, 1) << wave.out << wave.err;
    const CliResult plan =
        RunCli(WithLabWaits({"--dry-run", "--json", "--firmware", m_dir.File("fw.bin"), "--devices",
                             devsim.ListPath(), "--retry-failed", m_dir.File("wave1.json")}),
               m_dir.Path());
    EXPECT_EQ(plan.status, 0) << plan.out << plan.err;
    const auto plans = Events(plan.out, "plan");
    EXPECT_EQ(Field(plans, "address"), Texts{Address(1)});
    EXPECT_EQ(Field(plans, "plan"), Texts{"would_upgrade"});
    EXPECT_NE(plan.err.find(", 1 device, 1 at once, retry of " + m_dir.File("wave1.json") +
                            ", dry run\n"),
              std::string::npos)
        << plan.err;
    // The retried report is read, never written.
    EXPECT_EQ(ReadReportFile(m_dir.File("wave1.json")).entries[1].outcome, "failed");
}

// A digest that does not match stops a run and a dry run before any device: no event on
// standard output, nothing written.
TEST_F(CliPlan, AnImageWithAnotherDigestIsRefusedBeforeAnyDevice) {
    m_base = 30;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2));
    const std::string wrong(64, '0');
    for (const Texts& mode : {Texts{}, Texts{"--dry-run"}}) {
        Texts args = {"--json",    "--firmware",      m_dir.File("fw.bin"),
                      "--devices", devsim.ListPath(), "--image-sha256",
                      wrong};
        args.insert(args.end(), mode.begin(), mode.end());
        const CliResult result = RunCli(WithLabWaits(args), m_dir.Path());
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_EQ(result.err, "plinvar-cli: the firmware image " + m_dir.File("fw.bin") +
                                  " has SHA-256 " + m_sha256 + ", expected " + wrong + "\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(devsim.StoreDir()));
    EXPECT_EQ(devsim.Log().find("write request"), std::string::npos) << devsim.Log();
}

// The inventory: states in list order, its report, and its exit status.
TEST_F(CliPlan, CheckIsAnInventoryInListOrderWithAReport) {
    m_base = 40;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    const std::string mixed = MixedList(devsim);
    struct Case {
        std::string list;
        Texts options;
        Texts states;
        int status;
    };
    const std::vector<Case> cases = {
        {mixed,
         {"--expect-version", "1.0.2"},
         {"other_version", "unreachable", "current", "unreachable"},
         1},
        {mixed, {}, {"answered", "unreachable", "answered", "unreachable"}, 1},
        {devsim.ListPath(), {}, {"answered", "answered", "answered"}, 0},
        {devsim.ListPath(),
         {"--expect-version", "1.0.0"},
         {"current", "other_version", "other_version"},
         1},
    };
    // A journal an earlier version left at the same path is no part of the inventory, and is
    // not the inventory's to remove.
    const std::string stale = JournalPathFor(m_dir.File("inventory.json"));
    ASSERT_TRUE(
        WriteFile(stale, "{\"address\":\"" + Address(0) + "\",\"outcome\":\"upgraded\"}\n"));
    for (const Case& c : cases) {
        for (const char* report : {"inventory.json", "inventory.csv"}) {
            Texts args = {"--check",   "--json", "--parallel", "4",
                          "--devices", c.list,   "--report",   m_dir.File(report)};
            args.insert(args.end(), c.options.begin(), c.options.end());
            SCOPED_TRACE(c.list + " " + (c.options.empty() ? "" : c.options[1]) + " " + report);
            const CliResult result = RunCli(WithLabWaits(args), m_dir.Path());
            EXPECT_EQ(result.status, c.status) << result.out << result.err;
            const auto versions = Events(result.out, "version");
            EXPECT_EQ(Field(versions, "state"), c.states) << result.out;
            Texts rows;
            for (std::size_t row = 0; row < c.states.size(); ++row) {
                rows.push_back(std::to_string(row));
            }
            EXPECT_EQ(Field(versions, "row"), rows);
            EXPECT_EQ(Field(versions, "which")[0], "current");
            const auto end = Events(result.out, "end");
            ASSERT_EQ(end.size(), 1u);
            for (const char* state : {"current", "other_version", "answered", "unreachable"}) {
                EXPECT_EQ(Field(end, state)[0],
                          std::to_string(std::count(c.states.begin(), c.states.end(), state)));
            }
            const LoadedReport written = ReadReportFile(m_dir.File(report));
            ASSERT_EQ(written.error, "");
            Texts outcomes;
            for (const ReportEntry& entry : written.entries) {
                outcomes.push_back(entry.outcome);
                EXPECT_EQ(entry.newVersion, std::nullopt);
                EXPECT_FALSE(entry.endedAt.empty());
            }
            EXPECT_EQ(outcomes, c.states);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(stale));
    const LoadedReport mixedReport = ReadReportFile(m_dir.File("inventory.csv"));
    ASSERT_EQ(mixedReport.entries.size(), 3u);
    EXPECT_EQ(mixedReport.entries[1].oldVersion, "1.0.1");
    EXPECT_EQ(mixedReport.entries[1].reason, "not the expected version 1.0.0");

    // An inventory names no run to retry.
    const CliResult retry =
        RunCli(WithLabWaits({"--firmware", m_dir.File("fw.bin"), "--devices", devsim.ListPath(),
                             "--retry-failed", m_dir.File("inventory.json")}),
               m_dir.Path());
    EXPECT_EQ(retry.status, 2);
    EXPECT_NE(retry.err.find("plinvar-cli: cannot use the report " + m_dir.File("inventory.json") +
                             ": it is an inventory (--check), not a run's report"),
              std::string::npos)
        << retry.err;

    // Plain lines with an expected version.
    const CliResult plain = RunCli(
        WithLabWaits({"--check", "--devices", mixed, "--expect-version", "1.0.2"}), m_dir.Path());
    const Texts lines = SplitLines(plain.out);
    ASSERT_EQ(lines.size(), 5u) << plain.out;
    EXPECT_NE(lines[0].find(" 1.0.0 (not 1.0.2)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" N/A (no answer)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" 1.0.2 (current)"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[4], "4 devices: 1 current (1.0.2), 1 on another version, 2 without answer");
    EXPECT_TRUE(std::filesystem::is_empty(devsim.StoreDir()));
}

// Ctrl-C while a silent device is asked: 130 at once, the rows read so far shown in list order
// (past the one left unread), and the inventory's report names that one not started.
TEST_F(CliPlan, AnInterruptedReadEndsWith130AndKeepsWhatWasRead) {
    m_base = 60;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    const std::string mixed = MixedList(devsim);
    for (const Texts& mode : {Texts{"--dry-run", "--firmware", m_dir.File("fw.bin")},
                              Texts{"--check", "--report", m_dir.File("cut.json")}}) {
        SCOPED_TRACE(mode[0]);
        Texts args = WithLabWaits(mode);
        // The silent row 1 keeps its lane a minute; the other lane goes on without it.
        args.insert(args.end(), {"--json", "--parallel", "2", "--devices", mixed,
                                 "--lab-snmp-timeout-ms", "60000"});
        args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
        Program cli;
        ASSERT_TRUE(cli.Start(args, m_dir.File("cli.out"), m_dir.File("cli.err")));
        ASSERT_TRUE(cli.WaitForOutput("\"row\":0", milliseconds(10000)));
        cli.Signal(SIGINT);
        EXPECT_EQ(cli.Wait(milliseconds(5000)), std::optional<int>(130));
        const std::string out = ReadFile(m_dir.File("cli.out"));
        const auto rows = Field(Events(out, mode[0] == "--check" ? "version" : "plan"), "row");
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << out;
        EXPECT_EQ(std::count(rows.begin(), rows.end(), "1"), 0) << out;
        const auto end = Events(out, "end");
        ASSERT_EQ(end.size(), 1u) << out;
        EXPECT_EQ(Field(end, "interrupted")[0], "true");
        EXPECT_EQ(Field(end, "exit_status")[0], "130");
    }
    const LoadedReport report = ReadReportFile(m_dir.File("cut.json"));
    ASSERT_EQ(report.entries.size(), 4u) << report.error;
    EXPECT_EQ(report.entries[0].outcome, "answered");
    EXPECT_EQ(report.entries[1].outcome, "not_started");
}

// On a terminal the inventory and the dry run count the devices read while they wait.
TEST_F(CliPlan, ATerminalSeesTheCountOfVersionsRead) {
    m_base = 50;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 3));
    // A terminal that can move the cursor, whatever the test's own.
    ::setenv("TERM", "xterm", 1);
    for (const Texts& mode :
         {Texts{"--check"}, Texts{"--dry-run", "--firmware", m_dir.File("fw.bin")}}) {
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        const std::string side = ::ptsname(terminal);
        Texts args = WithLabWaits(mode);
        args.insert(args.end(), {"--devices", devsim.ListPath()});
        args.insert(args.begin(), PLINVAR_CLI_PROGRAM);
        Program cli;
        ASSERT_TRUE(cli.Start(args, side, m_dir.File("cli.err")));
        std::string shown;
        std::optional<int> status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!status && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{terminal, POLLIN, 0};
            if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN) != 0) {
                char buffer[4096];
                const ssize_t got = ::read(terminal, buffer, sizeof buffer);
                shown.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            }
            status = cli.Wait(milliseconds(0));
        }
        for (pollfd ready{terminal, POLLIN, 0}; ::poll(&ready, 1, 100) > 0;) {
            char buffer[4096];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(terminal);
        EXPECT_EQ(status, std::optional<int>(0)) << shown;
        EXPECT_NE(shown.find("reading versions 1/3"), std::string::npos) << shown;
        EXPECT_NE(shown.find("reading versions 3/3"), std::string::npos) << shown;
        // The count goes before the last line: the result lines stand alone.
        EXPECT_NE(shown.find("\r\x1b[K3 devices: "), std::string::npos) << shown;
    }
}

// A list line that gives no device may name one the operator meant: the run, its dry run and
// the inventory each go on with the other devices, but never end with status 0. JSON tells each
// such line by number and reason before anything else, and nothing of its text; the plain
// output says it again at the end, where the operator reads.
TEST_F(CliPlan, SkippedListLinesNeverEndWithStatusZero) {
    m_base = 80;
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), Address(0), 2));
    const std::string good = ReadFile(devsim.ListPath());
    const std::string list = m_dir.File("lost.dlst");
    // Line 1 is the simulator's comment, lines 2 and 3 its devices; line 5 repeats line 3.
    ASSERT_TRUE(WriteFile(
        list, good + "127.0.11.300:typo:public3:secret3\n" + SplitLines(good).back() + "\n"));
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
    const std::string fw = m_dir.File("fw.bin");

    for (const Texts& mode :
         {Texts{"--check"}, Texts{"--dry-run", "--firmware", fw}, Texts{"--firmware", fw}}) {
        SCOPED_TRACE(mode[0]);
        Texts args = WithLabWaits(mode);
        args.insert(args.end(), {"--json", "--devices", list});
        const CliResult json = RunCli(args, m_dir.Path());
        EXPECT_EQ(json.status, 1) << json.out << json.err;
        const auto lines = SplitLines(json.out);
        ASSERT_GE(lines.size(), 3u) << json.out;
        const std::vector<Event> skipped = Events(json.out, "skipped_line");
        ASSERT_EQ(skipped.size(), 2u) << json.out;
        // Only the warnings printed as the list was read come before them.
        const auto firstOther = std::find_if(
            lines.begin(), lines.end(),
            [](const std::string& line) { return line.find("{\"event\":\"warning\"") != 0; });
        ASSERT_NE(firstOther, lines.end());
        EXPECT_EQ(firstOther->find("{\"event\":\"skipped_line\""), 0u) << "first of all";
        EXPECT_EQ(Field(skipped, "line"), (Texts{"4", "5"}));
        EXPECT_EQ(Field(skipped, "reason"), (Texts{"address_number_too_large", "duplicate"}));
        EXPECT_EQ(Field(skipped, "message"),
                  (Texts{"a number in the address is larger than 255",
                         "address of line 3 again; its credentials apply"}));
        EXPECT_EQ(Field(skipped, "earlier_line"), (Texts{"(none)", "3"}));
        EXPECT_EQ(Field(Events(json.out, "end"), "exit_status"), (Texts{"1"}));
        for (const char* secret : {"secret3", "public3", "typo", "127.0.11.300"}) {
            EXPECT_EQ(json.out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(json.err.find(secret), std::string::npos) << secret;
        }
        EXPECT_NE(json.err.find("plinvar-cli: not every line of the device list " + list +
                                " gave a device: lines 4, 5\n"),
                  std::string::npos)
            << json.err;
    }
    // The run itself took the two good devices as ever.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ReadFile(devsim.StoreDir() + "/" + Address(i) + ".bin"), m_image) << i;
    }
    // Plain output: the closing line comes after the summary, and the list mended ends 0.
    const CliResult plain = RunCli(WithLabWaits({"--check", "--devices", list}), m_dir.Path());
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.rfind("gave a device: lines 4, 5\n"), std::string::npos) << plain.err;
    ASSERT_TRUE(WriteFile(list, good));
    EXPECT_EQ(RunCli(WithLabWaits({"--check", "--devices", list}), m_dir.Path()).status, 0);
}

}  // namespace
}  // namespace plinvar::test
