// Refusals of plinvar-cli before any device is reached, and the parts that shape its output.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "CliTestSupport.h"
#include "cli/CliOptions.h"
#include "cli/DeviceBoard.h"
#include "cli/JsonLine.h"
#include "fakes/ChildProcess.h"

namespace plinvar::test {
namespace {

TEST(CliUsage, InputErrorsExitWithStatus2AndSayWhy) {
    TempDir dir;
    const std::string list = dir.File("devices.dlst");
    // The only device line is nowhere reachable: a refusal must come before any traffic.
    ASSERT_TRUE(WriteFile(list, "127.0.5.99:lab:public:topsecret\n"));
    ASSERT_TRUE(WriteFile(dir.File("empty.dlst"), "# nothing here\n10.0.0.1:too:few\n"));
    ASSERT_TRUE(WriteFile(dir.File("fw.bin"), MakeImage("1.0.0", 1000)));
    ASSERT_TRUE(WriteFile(dir.File("mid.bin"), MakeImage("1.0.0", 300'000)));
    ASSERT_TRUE(WriteFile(dir.File("empty.bin"), ""));
    ASSERT_TRUE(WriteFile(dir.File("short.bin"), std::string(100, 'x')));
    ASSERT_TRUE(WriteFile(dir.File("large.bin"), std::string(16776704, 'x')));
    ASSERT_TRUE(WriteFile(dir.File("noread.bin"), std::string(1000, 'x')));
    ::chmod(dir.File("noread.bin").c_str(), 0);
    const bool canReadAnything = ::access(dir.File("noread.bin").c_str(), R_OK) == 0;  // root

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> says;  // none: not a refusal here (root reads anything)
    };
    const std::vector<Case> cases = {
        {{}, "--devices LIST is required"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"--devices"}, "--devices needs a value"},
        {{"--devices", list}, "--firmware IMAGE is required"},
        {{"--devices", list, "--firmware", ""}, "--firmware IMAGE is required"},
        {{"--devices", list, "--firmware", dir.File("missing.bin")},
         "missing.bin: No such file or directory"},
        {{"--devices", list, "--firmware", dir.Path()}, ": is a directory"},
        {{"--devices", list, "--firmware", dir.File("empty.bin")},
         "empty; a firmware image has at least 512 bytes"},
        {{"--devices", list, "--firmware", dir.File("short.bin")},
         "100 bytes; a firmware image has at least 512 bytes"},
        {{"--devices", list, "--firmware", dir.File("large.bin")},
         "16776704 bytes; a firmware image has at most 16776703 bytes"},
        {{"--devices", list, "--firmware", dir.File("noread.bin")},
         canReadAnything ? std::optional<std::string>()
                         : std::optional<std::string>("noread.bin: Permission denied")},
        {{"--devices", dir.File("empty.dlst"), "--firmware", dir.File("fw.bin")},
         "no devices to upgrade in"},
        {{"--devices", dir.File("missing.dlst"), "--firmware", dir.File("fw.bin")},
         "cannot read the device list " + dir.File("missing.dlst") + ": No such file"},
        {{"--check", "--devices", list, "--firmware", dir.File("fw.bin")}, "leave out --firmware"},
        {{"--devices", list, "--tftp-port", "0"}, "--tftp-port takes a whole number"},
        {{"--devices", list, "--json", "--plain"}, "exclude each other"},
        {{"--devices", list, "--parallel", "257"}, "--parallel takes a whole number from 1 to 256"},
        {{"--devices", list, "--parallel", "0"}, "--parallel takes a whole number from 1 to 256"},
        {{"--devices", list, "--max-failures", "0"}, "--max-failures takes a whole number"},
        {{"--devices", list, "--device-timeout", "10x"}, "--device-timeout takes a duration"},
        {{"--devices", list, "--device-timeout", "25h"}, "up to 24h, not '25h'"},
        {{"--devices", list, "--expect-version="}, "--expect-version needs the version"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--skip-current"},
         "--skip-current needs --expect-version"},
        {{"--devices", list, "--skip-current=yes"}, "--skip-current takes no value"},
        {{"--check", "--devices", list, "--report", "r.json"}, "leave out --report"},
        {{"--check", "--devices", list, "--expect-version", "2"}, "leave out --expect-version"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--retry-failed",
          dir.File("missing.json")},
         "cannot use the report " + dir.File("missing.json")},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report",
          dir.File("no-such-dir/r.json")},
         "cannot write the report " + dir.File("no-such-dir/r.json")},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--blksize", "7"},
         "--blksize takes a whole number from 8 to 65464, not '7'"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--blksize=65465"},
         "--blksize takes a whole number from 8 to 65464"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--windowsize", "0"},
         "--windowsize takes a whole number from 1 to 65535, not '0'"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--windowsize", "65536"},
         "--windowsize takes a whole number from 1 to 65535"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--tsize=1"},
         "--tsize takes no value"},
        {{"--check", "--devices", list, "--windowsize", "8"}, "leave out --blksize"},
        {{"--devices", list, "--firmware", dir.File("mid.bin"), "--blksize", "8"},
         "300000 bytes; with --blksize 8 a firmware image has at most 262135 bytes"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) {
            shown += a + " ";
        }
        SCOPED_TRACE(shown);
        if (!c.says) {
            continue;
        }
        const CliResult result = RunCli(c.args, dir.Path());
        EXPECT_EQ(result.status, 2) << result.out << result.err;
        EXPECT_NE(result.err.find(*c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("!!!"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("topsecret"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("usage:"), std::string::npos) << "the usage is not repeated";
    }
}

TEST(CliUsage, ARefusedCommandLineGetsOneLineAndAPointerToHelp) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unexpected argument stray"},
        {{"--devices"}, "--devices needs a value"},
        {{"--devices="}, "--devices needs a file name, or - for standard input"},
        {{"--check=yes", "--devices", "x"}, "--check takes no value"},
        {{"--devices=x", "--snmp-port=161x"},
         "--snmp-port takes a whole number from 1 to 65535, not '161x'"},
    };
    for (const auto& c : cases) {
        const CliResult result = RunCli(c.args, dir.Path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, std::string("plinvar-cli: ") + c.reason +
                                  "\nTry 'plinvar-cli --help' for more information.\n");
        EXPECT_EQ(result.out, "");
    }
    const CliResult help = RunCli({"--devices", "x", "--help"}, dir.Path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, CliUsage());
    EXPECT_EQ(help.err, "");
}

TEST(CliUsage, StandardInputThatCannotBeReadIsAnInputError) {
    TempDir dir;
    // A directory opens for reading but cannot be read.
    const CliResult result = RunCli({"--check", "--devices", "-"}, dir.Path(), dir.Path());
    EXPECT_EQ(result.status, 2) << result.out;
    EXPECT_NE(result.err.find("plinvar-cli: cannot read standard input: Is a directory"),
              std::string::npos)
        << result.err;
}

TEST(CliOptions, DefaultsAreTheProtocolsOwnWaitsAndPorts) {
    const auto parsed = ParseCliOptions({"--devices", "x.dlst", "--firmware", "fw.bin"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    const CliOptions& o = *parsed.options;
    EXPECT_EQ(o.network.upload.port, 69);
    EXPECT_EQ(o.network.query.port, 0) << "0 is the SNMP library's default port, 161";
    EXPECT_EQ(o.network.query.retries, 5);
    EXPECT_EQ(o.network.query.timeout, std::chrono::seconds(5));
    EXPECT_EQ(o.network.upload.requestWait, std::chrono::seconds(6));
    EXPECT_EQ(o.network.upload.blockWait, std::chrono::seconds(2));
    EXPECT_EQ(o.network.upload.sendsPerBlock, 7);
    EXPECT_EQ(o.timing.echoAttempts, 180);
    EXPECT_EQ(o.timing.echoPause, std::chrono::seconds(1));
    EXPECT_EQ(o.timing.fixedRestartPauses, 180);
    EXPECT_EQ(o.timing.fixedRestartPause, std::chrono::seconds(1));
    EXPECT_EQ(o.timing.responseQueries, 20);
    EXPECT_EQ(o.timing.responsePause, std::chrono::seconds(2));
    EXPECT_EQ(o.output, OutputMode::Automatic);
    EXPECT_FALSE(o.check);
    EXPECT_EQ(o.network.upload.options, TransferOptions{}) << "plain TFTP unless asked";

    const auto fast = ParseCliOptions(
        {"--devices=x", "--firmware=f", "--blksize", "1428", "--windowsize=16", "--tsize"});
    ASSERT_TRUE(fast.options.has_value()) << fast.error;
    EXPECT_EQ(fast.options->network.upload.options, (TransferOptions{1428, 16, true}));
    const auto limits =
        ParseCliOptions({"--devices=x", "--firmware=f", "--blksize=8", "--windowsize=65535"});
    ASSERT_TRUE(limits.options.has_value()) << limits.error;
    EXPECT_EQ(limits.options->network.upload.options, (TransferOptions{8, 65535, false}));
    const auto highest = ParseCliOptions({"--devices=x", "--firmware=f", "--blksize=65464"});
    ASSERT_TRUE(highest.options.has_value()) << highest.error;
    EXPECT_EQ(highest.options->network.upload.options.blockSize, 65464);

    // Values in the next argument or after "=", mixed.
    const auto lab = ParseCliOptions({"--devices=x", "--tftp-port", "1069", "--snmp-port=1161",
                                      "--lab-response-pause-ms=50", "--json", "--firmware=a=b"});
    ASSERT_TRUE(lab.options.has_value()) << lab.error;
    EXPECT_EQ(lab.options->devicesPath, "x");
    EXPECT_EQ(lab.options->firmwarePath, "a=b");
    EXPECT_EQ(lab.options->network.upload.port, 1069);
    EXPECT_EQ(lab.options->network.query.port, 1161);
    EXPECT_EQ(lab.options->timing.responsePause, std::chrono::milliseconds(50));
    EXPECT_EQ(lab.options->output, OutputMode::Json);
}

TEST(CliOptions, StandardInputAndVersionAreOptionsOfTheirOwn) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check", "--devices", "-"},
          std::vector<std::string>{"--check", "--devices=-"}}) {
        const auto parsed = ParseCliOptions(args);
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
        EXPECT_EQ(parsed.options->devicesPath, kStandardInputPath);
        EXPECT_EQ(parsed.options->devicesName, "standard input");
    }
    const auto named = ParseCliOptions({"--check", "--devices", "a.dlst"});
    ASSERT_TRUE(named.options.has_value()) << named.error;
    EXPECT_EQ(named.options->devicesName, "a.dlst");
    const auto version = ParseCliOptions({"--devices", "x", "--version"});
    EXPECT_TRUE(version.version);
    EXPECT_FALSE(version.options.has_value());
    EXPECT_EQ(version.error, "");
}

TEST(CliOutput, JsonStringsStayValidForAnyDeviceText) {
    // Each text comes back whole from a JSON reader: UTF-8 as it is, any other byte as the
    // Latin-1 character it stands for; no control byte is left raw to break the line.
    struct Case {
        std::string in;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"plain 1.0", "plain 1.0"},
        {"quote \" and \\", "quote \" and \\"},
        {"line\nfeed\x1b[2J\r\x7f", "line\nfeed\x1b[2J\r\x7f"},
        {std::string("nul \0 end", 7), std::string("nul \0 end", 7)},
        {"caf\xc3\xa9", "caf\xc3\xa9"},               // UTF-8 passes
        {"caf\xe9", "caf\xc3\xa9"},                   // a Latin-1 byte
        {"cut \xc3", "cut \xc3\x83"},                 // a sequence cut short
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"}  // a UTF-16 surrogate is no UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string text = JsonLine().Add("v", c.in).Text();
        EXPECT_EQ(std::count_if(text.begin(), text.end(),
                                [](char b) { return static_cast<unsigned char>(b) < 0x20; }),
                  0);
        const auto read = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(read.is_object()) << text;
        EXPECT_EQ(read.at("v"), c.read);
    }
    JsonLine line;
    line.Add("a", std::string("x"))
        .Add("n", 3)
        .Add("none", std::optional<std::string>())
        .Add("t", true)
        .Add("big", std::int64_t{1} << 40);
    EXPECT_EQ(line.Text(), "{\"a\":\"x\",\"n\":3,\"none\":null,\"t\":true,\"big\":1099511627776}");
}

TEST(CliOutcome, ResultsFollowTheRunsVerdict) {
    const std::pair<std::optional<Verdict>, const char*> cases[] = {
        {Verdict::Upgraded, "upgraded"},
        {Verdict::Unchanged, "unchanged"},
        {Verdict::NotVerified, "not verified"},
        {Verdict::Failed, "failed"},
        {Verdict::InterruptedAfterUpload, "interrupted after upload"},
        {std::nullopt, "not done"},
    };
    for (const auto& [verdict, name] : cases) {
        DeviceState device;
        device.verdict = verdict;
        EXPECT_STREQ(DeviceResultName(ResultOf(device)), name);
    }
    BoardCounts all{3, 3, 0, 0, 0, 0, 0};
    BoardCounts oneUnchanged{3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(ExitStatusFor(all, 0), 0);
    EXPECT_EQ(ExitStatusFor(oneUnchanged, 0), 1);
    EXPECT_EQ(ExitStatusFor(all, 2), 130);
}

}  // namespace
}  // namespace plinvar::test
