/*
 * Takes the simulator's command line through its three steps without starting a device.
 * ParseSimulatorOptions yields either options or an error text, MakeDeviceConfigs turns the
 * options into one config per device, and FormatDeviceList writes those as the lines that clients
 * load. The options are empty after a refusal and also after a help or version request, so the
 * tests assert them before using them. Only the credentials test needs a file, which it writes and
 * removes itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devices/DeviceList.h"
#include "devsim/SimulatorOptions.h"

namespace plinvar {
namespace {

// Only --count is given, so everything checked here is a default, including the first address
// 127.0.0.20.
TEST(SimulatorOptions, DefaultsAreTheDevicesRealPortsAndAThreeSecondRestart) {
    const auto parsed = ParseSimulatorOptions({"--count", "2"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->tftpPort, 69);
    EXPECT_EQ(parsed.options->snmpPort, 161);
    EXPECT_EQ(parsed.options->timings.restart, std::chrono::seconds(3));
    EXPECT_TRUE(parsed.options->tftpOptions);
    const auto devices = MakeDeviceConfigs(*parsed.options);
    ASSERT_EQ(devices.size(), 2u);
    // Cuts off the header line, up to and including the first newline, and compares the rest in
    // full, so an extra or missing device line fails too.
    EXPECT_EQ(FormatDeviceList(devices).substr(FormatDeviceList(devices).find('\n') + 1),
              "127.0.0.20:simulated device 0:public0:secret0\n"
              "127.0.0.21:simulated device 1:public1:secret1\n");
}

TEST(SimulatorOptions, TakesEveryOption) {
    // Values in the next argument or after "=", mixed.
    const auto parsed = ParseSimulatorOptions(
        {"--count=3", "--first", "127.0.6.254", "--list=l.dlst", "--tftp-port", "6969",
         "--snmp-port=16161", "--restart-seconds", "0.2", "--store=dir", "--fault",
         "0:wrong-password", "--fault=2:never-back", "--fault", "1:late-reboot:2.5",
         "--no-options"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const auto& o = *parsed.options;
    EXPECT_EQ(o.listPath, "l.dlst");
    EXPECT_EQ(o.storeDir, "dir");
    EXPECT_EQ(o.tftpPort, 6969);
    EXPECT_EQ(o.snmpPort, 16161);
    // Fractions of a second must survive the parsing: 0.2 becomes 200 ms here and the late
    // reboot's 2.5 becomes 2500 ms below. Whole seconds would give 0 and 2.
    EXPECT_EQ(o.timings.restart, std::chrono::milliseconds(200));
    const auto devices = MakeDeviceConfigs(o);
    // The faults were given in the order 0, 2, 1, so these checks show that each goes to the
    // device its index names, not to the next in line.
    EXPECT_EQ(devices[0].fault, DeviceFault::WrongPassword);
    EXPECT_EQ(devices[1].fault, DeviceFault::LateReboot);
    EXPECT_EQ(devices[1].lateReboot, std::chrono::milliseconds(2500));
    EXPECT_EQ(devices[2].fault, DeviceFault::NeverBack);
    // --no-options is a single switch for the whole run, yet the result is kept in each device's
    // config.
    EXPECT_FALSE(devices[2].takesOptions);
    // Addresses carry over into the next /24.
    EXPECT_NE(FormatDeviceList(devices).find("\n127.0.7.0:simulated device 2:"), std::string::npos);
}

// The whole reason, as the refusal's first line gives it after "plinvar-devsim: ".
TEST(SimulatorOptions, RefusesBadCommandLines) {
    const std::string offLoopback =
        "devices must stay on loopback addresses 127.0.0.0/8, so their traffic never leaves "
        "this machine";
    // Ends inside an open quote: each case appends the rejected value and the closing quote, so
    // the message must repeat the argument exactly as it was typed.
    const std::string faultKinds =
        "--fault takes INDEX:KIND with KIND one of wrong-password, no-answer, error-mid-data, "
        "never-back, never-applies, late-reboot:SECONDS, not '";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{}, "--count is required"},
        {{"--count", "0"}, "--count takes a whole number from 1 to 1000, not '0'"},
        {{"--count", "1001"}, "--count takes a whole number from 1 to 1000, not '1001'"},
        {{"--count", "2x"}, "--count takes a whole number from 1 to 1000, not '2x'"},
        {{"--count="}, "--count takes a whole number from 1 to 1000, not ''"},
        {{"--count"}, "--count needs a value"},
        {{"--count", "1000", "--first", "127.255.253.0"}, offLoopback},  // the last runs past
        {{"--count", "2", "--first", "10.0.0.1"}, offLoopback},
        {{"--count", "2", "--first", "192.168.1.20"}, offLoopback},
        {{"--count", "2", "--first", "127.255.255.255"}, offLoopback},  // runs past the range
        {{"--count", "2", "--first", "localhost"},
         "--first takes an IPv4 address, not 'localhost'"},
        {{"--count", "2", "--fault", "2:never-back"},
         "--fault names device 2 but there are only 2 (counted from 0)"},
        {{"--count", "2", "--fault", "0:explode"}, faultKinds + "0:explode'"},
        {{"--count", "2", "--fault", "never-back"}, faultKinds + "never-back'"},
        {{"--count", "2", "--fault", "0:late-reboot"}, faultKinds + "0:late-reboot'"},
        {{"--count", "2", "--fault", "0:late-reboot:x"}, faultKinds + "0:late-reboot:x'"},
        {{"--count", "2", "--fault", "0:never-back:3"}, faultKinds + "0:never-back:3'"},
        {{"--count", "2", "--fault", "1000:never-back"}, faultKinds + "1000:never-back'"},
        {{"--count", "2", "--tftp-port", "0"},
         "--tftp-port takes a whole number from 1 to 65535, not '0'"},
        {{"--count=2", "--tftp-port=x"},
         "--tftp-port takes a whole number from 1 to 65535, not 'x'"},
        {{"--count", "2", "--snmp-port", "69"}, "--tftp-port and --snmp-port must differ"},
        {{"--count", "2", "--restart-seconds", "-1"},
         "--restart-seconds takes seconds from 0 to 3600, such as 0.2, not '-1'"},
        {{"--count", "2", "--restart-seconds", "nan"},
         "--restart-seconds takes seconds from 0 to 3600, such as 0.2, not 'nan'"},
        {{"--count", "2", "--restart-seconds", "3601"},
         "--restart-seconds takes seconds from 0 to 3600, such as 0.2, not '3601'"},
        {{"--count", "2", "--list"}, "--list needs a value"},
        {{"--count", "2", "--list="}, "--list needs a file name"},
        {{"--count", "2", "--store="}, "--store needs a folder name"},
        {{"--count", "2", "--bogus", "1"}, "unknown option --bogus"},
        {{"--count", "2", "stray"}, "unexpected argument stray"},
        {{"--count=2", "--help=yes"}, "--help takes no value"},
        {{"--count=2", "--no-options=yes"}, "--no-options takes no value"},
    };
    // A refusal must do both: leave the options empty, so that nothing can start on half-read
    // settings, and give the exact reason.
    for (const auto& c : cases) {
        const auto parsed = ParseSimulatorOptions(c.args);
        EXPECT_FALSE(parsed.options);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(SimulatorOptions, TheUsageFitsAnEightyColumnTerminal) {
    std::istringstream lines(SimulatorUsage());
    // A line of exactly 80 characters still passes. Size counts bytes, so a character outside
    // ASCII would count more than once.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
    }
}

// A thousand devices take consecutive addresses across /24 boundaries, up to the end of
// 127.0.0.0/8.
TEST(SimulatorOptions, AThousandDevicesTakeConsecutiveAddresses) {
    struct Case {
        const char* first;
        const char* last;
    };
    const Case cases[] = {
        {"127.0.0.20", "127.0.3.251"},
        {"127.0.255.0", "127.1.2.231"},
        {"127.255.252.24", "127.255.255.255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const auto parsed = ParseSimulatorOptions({"--count", "1000", "--first", c.first});
        ASSERT_TRUE(parsed.options) << parsed.error;
        const auto devices = MakeDeviceConfigs(*parsed.options);
        ASSERT_EQ(devices.size(), 1000u);
        const std::string list = FormatDeviceList(devices);
        // The leading newline ties the match to the start of a line, and the colon after the
        // address to its end. The header line guarantees that even the first device has a newline
        // before it.
        EXPECT_NE(list.find(std::string("\n") + c.first + ":simulated device 0:"),
                  std::string::npos);
        EXPECT_NE(list.find(std::string("\n") + c.last + ":simulated device 999:public999:"),
                  std::string::npos);
    }
}

TEST(SimulatorOptions, HelpAndVersionNeedNothingElse) {
    // No --count here: a version request must come before the check that would answer "--count is
    // required".
    EXPECT_TRUE(ParseSimulatorOptions({"--version"}).version);
    EXPECT_TRUE(ParseSimulatorOptions({"--count", "2", "--help"}).help);
    // Also after other options, and not mistaken for one that lacks its value.
    const auto late = ParseSimulatorOptions({"--count", "2", "--version"});
    // Neither options nor an error: a caller has to look at version and help first, or it would
    // take this result for a refusal without a reason.
    EXPECT_TRUE(late.version);
    EXPECT_FALSE(late.options);
    EXPECT_EQ(late.error, "");
}

// The list must read back through the project's own loader with every field in place.
TEST(SimulatorOptions, DeviceListReadsBackAsDeviceLines) {
    const auto parsed = ParseSimulatorOptions({"--count", "3", "--first", "127.0.6.10"});
    ASSERT_TRUE(parsed.options);
    const auto devices = MakeDeviceConfigs(*parsed.options);
    const std::string text = FormatDeviceList(devices);
    std::vector<ParsedLine> lines;
    // Depends on a newline after every line, the last one included: at then lands exactly on
    // text.size() and the loop ends without adding an empty line.
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\n', at);
        lines.push_back(ParseDeviceLine(std::string_view(text).substr(at, end - at)));
        at = end + 1;
    }
    // One header and three devices. Asserted, not just expected, because the loop below indexes up
    // to lines[3].
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].kind, LineKind::Ignored);  // the comment header
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(lines[i + 1].kind, LineKind::Device);
        EXPECT_EQ(lines[i + 1].device.address.text, "127.0.6." + std::to_string(10 + i));
        // Compared with the configs and not with fixed text, so the credentials a client reads are
        // the ones the simulated device itself answers to.
        EXPECT_EQ(lines[i + 1].device.credentials,
                  (Credentials{devices[i].community, devices[i].password}));
    }
}

// Every device takes one profile of a credentials file; its list names the profile, so the
// secrets stay in the file.
TEST(SimulatorOptions, DevicesTakeAProfileOfACredentialsFile) {
    // The process id in the name keeps test runs going on at the same time from overwriting each
    // other's file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("devsim-credentials-" + std::to_string(::getpid()) + ".ini");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the mode is set and the parser opens the file. The two profiles differ in kind: lab has a
    // community and an upload password, core an SNMPv3 user.
    std::ofstream(path) << "default = lab\n[lab]\ncommunity = labcommunity\n"
                           "upload-password = text:upload99\n"
                           "[core]\nuser = ops\nauth = SHA-512\nauth-passphrase = authpass1\n"
                           "privacy = AES-256-Blumenthal\nprivacy-passphrase = privpass1\n";
    ::chmod(path.c_str(), 0600);

    const auto v3 = ParseSimulatorOptions(
        {"--count", "2", "--credentials", path.string(), "--profile", "core"});
    ASSERT_TRUE(v3.options) << v3.error;
    const auto devices = MakeDeviceConfigs(*v3.options);
    // Checked on the second device, since the profile holds for all of them and not just for the
    // first.
    ASSERT_TRUE(devices[1].v3);
    EXPECT_EQ(*devices[1].v3,
              (SnmpV3User{"ops", UsmAuth::Sha512, "authpass1", UsmPriv::Aes256, "privpass1"}));
    const std::string list = FormatDeviceList(devices);
    EXPECT_NE(list.find("\n127.0.0.21:simulated device 1:@core\n"), std::string::npos) << list;
    // Both passphrases, authpass1 and privpass1, end in "pass1", so one search shows that neither
    // got into the list.
    EXPECT_EQ(list.find("pass1"), std::string::npos);

    // Without --profile the file's own "default = lab" decides. That profile has no user, so v3
    // stays empty and the community is used.
    const auto byDefault = ParseSimulatorOptions({"--count", "1", "--credentials", path.string()});
    ASSERT_TRUE(byDefault.options) << byDefault.error;
    const auto lab = MakeDeviceConfigs(*byDefault.options);
    EXPECT_FALSE(lab[0].v3);
    EXPECT_EQ(lab[0].community, "labcommunity");
    // The "text:" in the file marks how the password is written and is not part of it.
    EXPECT_EQ(lab[0].password, "upload99");
    EXPECT_NE(FormatDeviceList(lab).find(":@lab\n"), std::string::npos);

    const std::string file = path.string();
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // These run while the file still has mode 0600, so the second case gets as far as looking up
    // the profile. Once the mode is widened below, the file would be refused for that instead.
    const std::vector<Case> refused = {
        {{"--count", "1", "--profile", "lab"}, "--profile needs --credentials"},
        {{"--count", "1", "--credentials", file, "--profile", "edge"},
         "--credentials " + file + " has no profile edge"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(ParseSimulatorOptions(c.args).error, c.error);
    }
    // Readable by others: refused as plinvar-cli refuses it, before any device listens.
    ::chmod(path.c_str(), 0640);
    // Mode 0640 adds only read access for the group, and that is already enough for a refusal. The
    // message must name the mode that is required.
    const auto open = ParseSimulatorOptions({"--count", "1", "--credentials", file});
    EXPECT_FALSE(open.options);
    EXPECT_NE(open.error.find("0600"), std::string::npos) << open.error;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace plinvar
