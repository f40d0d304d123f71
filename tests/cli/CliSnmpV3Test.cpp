// plinvar-cli against plinvar-devsim devices that speak SNMPv3 only, on 127.0.12.x.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"

namespace plinvar::test {
namespace {

// Every secret of the credentials file below: none may reach an output, a log or a report.
const std::vector<std::string> kSecrets = {"authpass-lab", "privpass-lab", "upload-lab",
                                           "authpass-bad", "privpass-bad"};

const char* const kCredentials =
    "default = lab\n"
    "[lab]\n"
    "user = ops\nauth = SHA-256\nauth-passphrase = authpass-lab\n"
    "privacy = AES-128\nprivacy-passphrase = privpass-lab\nupload-password = upload-lab\n"
    "[wrong-user]\n"
    "user = guest\nauth = SHA-256\nauth-passphrase = authpass-lab\n"
    "privacy = AES-128\nprivacy-passphrase = privpass-lab\n"
    "[wrong-auth]\n"
    "user = ops\nauth = SHA-256\nauth-passphrase = authpass-bad\n"
    "privacy = AES-128\nprivacy-passphrase = privpass-lab\n"
    "[wrong-auth-protocol]\n"
    "user = ops\nauth = SHA-512\nauth-passphrase = authpass-lab\n"
    "privacy = AES-128\nprivacy-passphrase = privpass-lab\n"
    "[wrong-priv]\n"
    "user = ops\nauth = SHA-256\nauth-passphrase = authpass-lab\n"
    "privacy = AES-128\nprivacy-passphrase = privpass-bad\n";

class CliSnmpV3 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunningAsRoot()) {
            GTEST_SKIP() << "needs root: devices on ports 69 and 161, raw ICMP echo";
        }
        m_credentials = m_dir.File("credentials.ini");
        ASSERT_TRUE(WriteFile(m_credentials, kCredentials));
        ASSERT_EQ(::chmod(m_credentials.c_str(), 0600), 0);
    }

    void ExpectNoSecrets(const std::string& text) {
        for (const std::string& secret : kSecrets) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
        }
    }

    // How often the simulator's log names `what` for the device at `address`.
    static int Count(const std::string& log, const std::string& address, const std::string& what) {
        int count = 0;
        const std::string line = " " + address + ": " + what;
        for (std::size_t at = log.find(line); at != std::string::npos;
             at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    }

    TempDir m_dir;
    std::string m_credentials;
};

// A fleet at 64 devices at once: each device's engine restarts with its boots raised, and our
// side learns each engine once and re-synchronises exactly once after its restart.
TEST_F(CliSnmpV3, AFleetAtSixtyFourAtOnceResynchronisesEachDeviceOnceAfterItsRestart) {
    constexpr int kDevices = 96;
    Devsim devsim;
    ASSERT_TRUE(
        devsim.Start(m_dir.Path(), "127.0.12.10", kDevices, {"--credentials", m_credentials}));
    const std::string image = MakeImage("3.1.0", 20'000);
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), image));

    // Waits long enough for 64 transfers at once into one simulator on a busy machine, and
    // that no version request is sent twice: a repeated one would draw a second report and
    // blur the count.
    std::vector<std::string> args =
        WithLabWaits({"--json", "--parallel", "64", "--credentials", m_credentials, "--firmware",
                      m_dir.File("fw.bin"), "--devices", devsim.ListPath(), "--report",
                      m_dir.File("report.json")});
    args.insert(args.end(), {"--lab-snmp-timeout-ms", "3000", "--lab-block-wait-ms", "2000",
                             "--lab-request-wait-ms", "10000"});
    const CliResult result = RunCli(args, m_dir.Path());

    const std::string log = devsim.Log();
    EXPECT_EQ(result.status, 0) << result.err << log;
    int upgraded = 0;
    for (const auto& line : SplitLines(result.out)) {
        auto event = ParseFlatJson(line);
        ASSERT_TRUE(event.has_value()) << line;
        if ((*event)["event"].text == "done") {
            EXPECT_EQ((*event)["outcome"].text, "upgraded") << line;
            EXPECT_EQ((*event)["new"].text, "3.1.0") << line;
            ++upgraded;
        }
    }
    EXPECT_EQ(upgraded, kDevices);
    for (int i = 0; i < kDevices; ++i) {
        const std::string address = "127.0.12." + std::to_string(10 + i);
        SCOPED_TRACE(address);
        EXPECT_EQ(ReadFile(devsim.StoreDir() + "/" + address + ".bin"), image);
        EXPECT_EQ(Count(log, address, "back, version 3.1.0, SNMPv3 engine boots 2"), 1);
        // Discovered once before its first query, told once that it restarted.
        EXPECT_EQ(Count(log, address, "SNMPv3 report unknownEngineIDs"), 1);
        EXPECT_EQ(Count(log, address, "SNMPv3 report notInTimeWindows"), 1);
        EXPECT_EQ(Count(log, address, "SNMPv3 report wrongDigests"), 0);
    }
    ExpectNoSecrets(result.out + result.err + log + ReadFile(m_dir.File("report.json")) +
                    ReadFile(devsim.ListPath()));
}

// A refusal of our credentials is the device speaking: never "unreachable", and each wrong
// part of the credentials says which it is, in the inventory and in the dry run alike.
TEST_F(CliSnmpV3, CheckAndDryRunTellEachRefusalApartFromSilence) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(m_dir.Path(), "127.0.12.200", 5, {"--credentials", m_credentials}));
    const std::string list = m_dir.File("mixed.dlst");
    ASSERT_TRUE(WriteFile(list,
                          "127.0.12.200:right:@\n"
                          "127.0.12.201:user:@wrong-user\n"
                          "127.0.12.202:auth:@wrong-auth\n"
                          "127.0.12.203:auth protocol:@wrong-auth-protocol\n"
                          "127.0.12.204:privacy:@wrong-priv\n"
                          "127.0.12.250:silent:@\n"));
    ASSERT_TRUE(WriteFile(m_dir.File("fw.bin"), MakeImage("3.1.0", 2'000)));
    struct Row {
        const char* address;
        const char* state;  // --check
        const char* plan;   // --dry-run
        const char* words;  // in the reason
    };
    const std::vector<Row> rows = {
        {"127.0.12.200", "answered", "would_upgrade", ""},
        {"127.0.12.201", "snmp_refused", "snmp_refused", "user unknown"},
        {"127.0.12.202", "snmp_refused", "snmp_refused", "authentication refused"},
        {"127.0.12.203", "snmp_refused", "snmp_refused", "authentication refused"},
        {"127.0.12.204", "snmp_refused", "snmp_refused", "privacy refused"},
        {"127.0.12.250", "unreachable", "unreachable", ""},
    };
    const std::vector<std::string> common = {
        "--json", "--credentials",         m_credentials, "--devices",          list, "--parallel",
        "6",      "--lab-snmp-timeout-ms", "300",         "--lab-snmp-retries", "1"};
    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), common.begin(), common.end());
    std::vector<std::string> dryRun = {"--dry-run", "--firmware", m_dir.File("fw.bin")};
    dryRun.insert(dryRun.end(), common.begin(), common.end());

    for (const auto& [args, field] : {std::pair{check, "state"}, std::pair{dryRun, "plan"}}) {
        SCOPED_TRACE(args.front());
        const CliResult result = RunCli(args, m_dir.Path());
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        std::map<std::string, std::map<std::string, JsonValue>> byAddress;
        std::map<std::string, JsonValue> end;
        for (const auto& line : SplitLines(result.out)) {
            auto event = ParseFlatJson(line);
            ASSERT_TRUE(event.has_value()) << line;
            if ((*event)["event"].text == "end") {
                end = *event;
            } else if (event->contains("address")) {
                byAddress[(*event)["address"].text] = *event;
            }
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(row.address);
            auto& event = byAddress[row.address];
            EXPECT_EQ(event[field].text, args.front() == "--check" ? row.state : row.plan);
            EXPECT_NE(event["reason"].text.find(row.words), std::string::npos)
                << event["reason"].text;
        }
        EXPECT_EQ(end["snmp_refused"].text, "4");
        EXPECT_EQ(end["unreachable"].text, "1");
        ExpectNoSecrets(result.out + result.err);
        // The list names profiles only: nothing in it to keep from other users.
        EXPECT_EQ(result.err.find("chmod 600"), std::string::npos) << result.err;
    }
}

// A device's model comes with its version over SNMPv3 as over SNMPv2c: images by model pick
// the right one, and another model is told as such, not as silence.
TEST_F(CliSnmpV3, ImagesByModelReadEachDevicesModelOverSnmpV3) {
    Devsim devsim;
    ASSERT_TRUE(devsim.Start(
        m_dir.Path(), "127.0.12.220", 2,
        {"--credentials", m_credentials, "--model", "1:.1.3.6.1.4.1.32473.9.9:Another model"}));
    const std::string list = m_dir.File("models.dlst");
    ASSERT_TRUE(WriteFile(list, "127.0.12.220:first:@\n127.0.12.221:second:@\n"));
    ASSERT_TRUE(WriteFile(m_dir.File("a.bin"), MakeImage("3.1.0", 2'000)));
    const CliResult result =
        RunCli({"--dry-run", "--json", "--credentials", m_credentials, "--devices", list, "--image",
                ".1.3.6.1.4.1.32473.2.1=" + m_dir.File("a.bin"), "--parallel", "2",
                "--lab-snmp-timeout-ms", "300", "--lab-snmp-retries", "1"},
               m_dir.Path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    std::map<std::string, std::map<std::string, JsonValue>> byAddress;
    for (const auto& line : SplitLines(result.out)) {
        auto event = ParseFlatJson(line);
        ASSERT_TRUE(event.has_value()) << line;
        if (event->contains("address")) {
            byAddress[(*event)["address"].text] = *event;
        }
    }
    EXPECT_EQ(byAddress["127.0.12.220"]["plan"].text, "would_upgrade") << result.out;
    EXPECT_EQ(byAddress["127.0.12.220"]["image"].text, "a.bin") << result.out;
    EXPECT_EQ(byAddress["127.0.12.221"]["plan"].text, "wrong_model") << result.out;
    EXPECT_EQ(byAddress["127.0.12.221"]["model"].text, ".1.3.6.1.4.1.32473.9.9 \"Another model\"")
        << result.out;
    ExpectNoSecrets(result.out + result.err);
}

}  // namespace
}  // namespace plinvar::test
