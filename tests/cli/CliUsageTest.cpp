// Refusals of plinvar-cli before any device is reached, and the parts that shape its output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "CliTestSupport.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/JsonLine.h"
#include "cli/RunView.h"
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
    ASSERT_EQ(::symlink("fw.bin", dir.File("fw-link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/null", dir.File("null-link").c_str()), 0);
    const bool canReadAnything = ::access(dir.File("noread.bin").c_str(), R_OK) == 0;  // root

    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> says;  // none: not a refusal here (root reads anything)
    };
    // Refusals of the option layer are checked whole in the table of the next test; these
    // need the files.
    const std::vector<Case> cases = {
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
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--retry-failed",
          dir.File("missing.json")},
         // One context, once: the reader gives only the reason.
         "plinvar-cli: cannot use the report " + dir.File("missing.json") +
             ": No such file or directory\n"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report",
          dir.File("no-such-dir/r.json")},
         "plinvar-cli: cannot write the report " + dir.File("no-such-dir/r.json") +
             ": No such file or directory\n"},
        // A report over an input: the same file however spelt.
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report", dir.File("fw-link")},
         "plinvar-cli: the report " + dir.File("fw-link") + " is the firmware image " +
             dir.File("fw.bin") + ": choose another report file\n"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report",
          dir.Path() + "/../" + std::filesystem::path(dir.Path()).filename().string() + "/fw.bin"},
         "is the firmware image"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report", list},
         "plinvar-cli: the report " + list + " is the device list " + list +
             ": choose another report file\n"},
        // A report that is not a regular file is never replaced.
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report", dir.File("fifo")},
         "plinvar-cli: cannot write the report " + dir.File("fifo") + ": "},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--report", dir.File("null-link")},
         "cannot write the report " + dir.File("null-link") + ": "},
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
    // The inputs are untouched, the link still a link.
    EXPECT_EQ(ReadFile(dir.File("fw.bin")), MakeImage("1.0.0", 1000));
    EXPECT_EQ(ReadFile(list), "127.0.5.99:lab:public:topsecret\n");
    struct stat status {};
    ASSERT_EQ(::lstat(dir.File("null-link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(::lstat(dir.File("fifo").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST(CliUsage, ARefusedCommandLineGetsOneLineAndAPointerToHelp) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // "x" names no file: each of these is refused before anything is read.
    const std::vector<Case> cases = {
        {{}, "--devices LIST is required"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"stray"}, "unexpected argument stray"},
        {{"--bogus", "--help"}, "unknown option --bogus"},
        {{"--devices"}, "--devices needs a value"},
        {{"--devices="}, "--devices needs a file name, or - for standard input"},
        {{"--devices", "x"}, "--firmware IMAGE is required (or --check, to read versions only)"},
        {{"--devices", "x", "--firmware", ""}, "--firmware needs a file name"},
        {{"--check=yes", "--devices", "x"}, "--check takes no value"},
        {{"--help=1"}, "--help takes no value"},
        {{"--devices=x", "--skip-current=yes"}, "--skip-current takes no value"},
        {{"--devices=x", "--tsize=1"}, "--tsize takes no value"},
        {{"--devices=x", "--json", "--plain"}, "--json and --plain exclude each other"},
        {{"--devices=x", "--parallel", "0"},
         "--parallel takes a whole number from 1 to 256, not '0'"},
        {{"--devices=x", "--parallel=257"},
         "--parallel takes a whole number from 1 to 256, not '257'"},
        {{"--devices=x", "--parallel="}, "--parallel takes a whole number from 1 to 256, not ''"},
        {{"--devices=x", "--max-failures", "0"},
         "--max-failures takes a whole number from 1 to 1000000, not '0'"},
        {{"--devices=x", "--tftp-port", "0"},
         "--tftp-port takes a whole number from 1 to 65535, not '0'"},
        {{"--devices=x", "--snmp-port=161x"},
         "--snmp-port takes a whole number from 1 to 65535, not '161x'"},
        {{"--devices=x", "--blksize", "7"},
         "--blksize takes a whole number from 8 to 65464, not '7'"},
        {{"--devices=x", "--blksize=65465"},
         "--blksize takes a whole number from 8 to 65464, not '65465'"},
        {{"--devices=x", "--windowsize", "0"},
         "--windowsize takes a whole number from 1 to 65535, not '0'"},
        {{"--devices=x", "--windowsize", "65536"},
         "--windowsize takes a whole number from 1 to 65535, not '65536'"},
        {{"--devices=x", "--lab-echo-pause-ms", "-1"},
         "--lab-echo-pause-ms takes a whole number from 0 to 600000, not '-1'"},
        {{"--devices=x", "--device-timeout", "10x"},
         "--device-timeout takes a duration such as 90s, 10m or 2h, up to 24h, not '10x'"},
        {{"--devices=x", "--device-timeout", "25h"},
         "--device-timeout takes a duration such as 90s, 10m or 2h, up to 24h, not '25h'"},
        {{"--devices=x", "--expect-version="},
         "--expect-version needs the version the devices are to report"},
        // A block scalar in a playbook gives "2.0.0\n"; answers lose their line feeds.
        {{"--devices=x", "--firmware=f", "--expect-version", "2.0.0\n"},
         "--expect-version holds a line feed or another control character, which no device's "
         "answer can match"},
        {{"--check", "--devices=x", "--expect-version=2.0\t1"},
         "--expect-version holds a line feed or another control character, which no device's "
         "answer can match"},
        {{"--devices=x", "--firmware=f", "--expect-version", "  "},
         "--expect-version holds nothing but spaces, which no device's answer can match"},
        {{"--devices=x", "--report="}, "--report needs a file name"},
        {{"--devices=x", "--retry-failed", ""}, "--retry-failed needs a file name"},
        {{"--devices=x", "--firmware=f", "--skip-current"},
         "--skip-current needs --expect-version V: the version that is current"},
        {{"--check", "--devices=x", "--firmware=f"},
         "--check reads versions only: leave out --firmware"},
        {{"--check", "--devices=x", "--windowsize", "8"},
         "--check reads versions only: leave out --windowsize"},
        {{"--check", "--devices=x", "--tsize"}, "--check reads versions only: leave out --tsize"},
        // --check decides the mode wherever it stands.
        {{"--devices=x", "--skip-current", "--check"},
         "--check reads versions only: leave out --skip-current"},
        {{"--check", "--devices=x", "--image-sha256", std::string(64, 'a')},
         "--check reads versions only: leave out --image-sha256"},
        {{"--devices=x", "--check", "--dry-run"}, "--check and --dry-run exclude each other"},
        {{"--devices=x", "--firmware=f", "--report", "r.json", "--dry-run"},
         "--dry-run writes nothing: leave out --report"},
        {{"--devices=x", "--dry-run"},
         "--firmware IMAGE is required (or --check, to read versions only)"},
        {{"--devices=x", "--dry-run=1"}, "--dry-run takes no value"},
        {{"--devices=x", "--image-sha256", std::string(63, 'a')},
         "--image-sha256 takes 64 hexadecimal digits (a SHA-256), not '" + std::string(63, 'a') +
             "'"},
        {{"--devices=x", "--image-sha256", std::string(63, 'a') + "g"},
         "--image-sha256 takes 64 hexadecimal digits (a SHA-256), not '" + std::string(63, 'a') +
             "g'"},
        {{"--devices=x", "--image-sha256="},
         "--image-sha256 takes 64 hexadecimal digits (a SHA-256), not ''"},
        {{"--devices=x", "--waves", "0"},
         "--waves takes wave sizes in list order, counts or percentages, such as 1,10%,100%, "
         "not '0'"},
        {{"--devices=x", "--waves=1,,10%"},
         "--waves takes wave sizes in list order, counts or percentages, such as 1,10%,100%, "
         "not '1,,10%'"},
        {{"--devices=x", "--wave-success", "101%"},
         "--wave-success takes a percentage from 0% to 100%, not '101%'"},
        {{"--devices=x", "--max-failure-percent", "101"},
         "--max-failure-percent takes a whole number from 0 to 100, not '101'"},
        {{"--devices=x", "--window", "25:00-01:00"},
         "--window takes HH:MM-HH:MM in local time or with a time zone (UTC, Z, +01:00), such "
         "as 02:00-04:00 or 22:00-01:30 UTC, not '25:00-01:00'"},
        {{"--devices=x", "--window=02:00-04:00 Europe/Berlin"},
         "--window takes HH:MM-HH:MM in local time or with a time zone (UTC, Z, +01:00), such "
         "as 02:00-04:00 or 22:00-01:30 UTC, not '02:00-04:00 Europe/Berlin'"},
        {{"--devices=x", "--deadline", "tomorrow"},
         "--deadline takes HH:MM or YYYY-MM-DDTHH:MM, with an optional time zone (UTC, Z, "
         "+01:00), not 'tomorrow'"},
        {{"--devices=x", "--firmware=f", "--wave-success", "90%"},
         "--wave-success needs --waves LIST"},
        {{"--devices=x", "--firmware=f", "--pause-between-waves"},
         "--pause-between-waves needs --waves LIST"},
        {{"--devices=x", "--firmware=f", "--no-wait"}, "--no-wait needs --window or --deadline"},
        {{"--check", "--devices=x", "--waves", "1"},
         "--check reads versions only: leave out --waves"},
        // The question between waves needs a person at a terminal: here, pipes.
        {{"--devices=x", "--firmware=f", "--waves", "1", "--pause-between-waves"},
         "--pause-between-waves asks on a terminal: standard input and standard error must be "
         "one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const CliResult result = RunCli(c.args, dir.Path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, std::string("plinvar-cli: ") + c.reason +
                                  "\nTry 'plinvar-cli --help' for more information.\n");
        EXPECT_EQ(result.out, "");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--devices", "x", "--help"},
          std::vector<std::string>{"--help", "--bogus"}, std::vector<std::string>{"-h"}}) {
        const CliResult help = RunCli(args, dir.Path());
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out, CliUsage());
        EXPECT_EQ(help.err, "");
    }
}

// Too few descriptors for --parallel would fail devices mid-run for this machine's fault:
// refused before any device, naming the limit that is needed.
TEST(CliUsage, TooFewDescriptorsForParallelAreRefusedAtTheStart) {
    TempDir dir;
    const std::string list = dir.File("devices.dlst");
    ASSERT_TRUE(WriteFile(list, "127.0.5.99:lab:public:topsecret\n"));
    ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
    ASSERT_TRUE(WriteFile(dir.File("fw.bin"), MakeImage("1.0.0", 1000)));
    const std::vector<std::string> command = {
        "/bin/sh",           "-c",         "ulimit -n 100 && exec \"$0\" \"$@\"",
        PLINVAR_CLI_PROGRAM, "--parallel", "16",
        "--devices",         list,         "--firmware",
        dir.File("fw.bin")};
    Program cli;
    ASSERT_TRUE(cli.Start(command, dir.File("out"), dir.File("err")));
    EXPECT_EQ(cli.Wait(std::chrono::seconds(20)), std::optional<int>(2));
    EXPECT_EQ(ReadFile(dir.File("err")),
              "plinvar-cli: --parallel 16 needs up to 192 open files, but this process may open "
              "only 100; raise the limit (ulimit -n 192) or lower --parallel\n");
    EXPECT_EQ(ReadFile(dir.File("out")), "");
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

// A firmware image, a report to retry and a device list are read from regular files only:
// anything else is refused at once, named for what it is, where a FIFO nobody writes to once
// held the program in its open until a signal. Only standard input is read as a pipe.
TEST(CliUsage, InputsThatAreNoRegularFilesAreRefusedAtOnce) {
    TempDir dir;
    const std::string list = dir.File("devices.dlst");
    ASSERT_TRUE(WriteFile(list, "127.0.5.99:lab:public:topsecret\n"));
    ASSERT_TRUE(WriteFile(dir.File("fw.bin"), MakeImage("1.0.0", 1000)));
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoNamed = fifo + ": is a FIFO (named pipe), not a regular file";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--devices", list, "--firmware", fifo},
         "plinvar-cli: cannot use the firmware image " + fifoNamed + "\n"},
        {{"--devices", list, "--firmware", "/dev/zero"},
         "/dev/zero: is a character device, not a regular file"},
        {{"--devices", list, "--firmware", dir.File("fw.bin"), "--retry-failed", fifo},
         "plinvar-cli: cannot use the report " + fifoNamed + "\n"},
        {{"--devices", fifo, "--firmware", dir.File("fw.bin")},
         "plinvar-cli: cannot read the device list " + fifoNamed +
             " (give the list on standard input with --devices -)\n"},
        {{"--check", "--devices", fifo}, "cannot read the device list " + fifoNamed},
        {{"--devices", dir.Path(), "--firmware", dir.File("fw.bin")},
         "cannot read the device list " + dir.Path() + ": is a directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {PLINVAR_CLI_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        Program cli;
        ASSERT_TRUE(cli.Start(argv, dir.File("out"), dir.File("err")));
        const std::optional<int> status = cli.Wait(std::chrono::seconds(5));
        EXPECT_EQ(status, std::optional<int>(2)) << "still waiting on the FIFO?";
        EXPECT_NE(ReadFile(dir.File("err")).find(c.says), std::string::npos)
            << ReadFile(dir.File("err"));
    }
}

// An endless standard input is not read without end: it is refused at the largest list.
TEST(CliUsage, StandardInputLargerThanAnyListIsRefused) {
    TempDir dir;
    for (const char* source : {"/dev/zero", "/dev/urandom"}) {
        SCOPED_TRACE(source);
        const CliResult result = RunCli({"--check", "--devices", "-"}, dir.Path(), source);
        EXPECT_EQ(result.status, 2) << result.err;
        EXPECT_EQ(result.err,
                  "plinvar-cli: standard input holds more than 64 MiB, larger than any device "
                  "list\n");
    }
}

// A list on a pipe that gives nothing does not hold the program: a stop signal ends the load
// as it ends a run.
TEST(CliUsage, AStopSignalEndsTheLoadOfTheList) {
    TempDir dir;
    const std::string fifo = dir.File("list.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The writer's end stays open and silent (opened first: the program's open waits for it).
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    Program cli;
    ASSERT_TRUE(cli.Start({PLINVAR_CLI_PROGRAM, "--check", "--devices", "-"}, dir.File("out"),
                          dir.File("err"), fifo));
    // Signalled once it catches SIGTERM (its handlers are in place before the list is read).
    auto catchesTerm = [&cli] {
        std::istringstream status(ReadFile("/proc/" + std::to_string(cli.Pid()) + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
            }
        }
        return false;
    };
    for (int i = 0; i < 1000 && !catchesTerm(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(catchesTerm());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cli.Signal(SIGTERM);
    EXPECT_EQ(cli.Wait(std::chrono::seconds(5)), std::optional<int>(128 + SIGTERM));
    ::close(writer);
    EXPECT_EQ(ReadFile(dir.File("err")), "plinvar-cli: stopped while reading the device list\n");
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
    EXPECT_EQ(o.policy.transfer, TransferOptions{}) << "plain TFTP unless asked";

    const auto fast = ParseCliOptions(
        {"--devices=x", "--firmware=f", "--blksize", "1428", "--windowsize=16", "--tsize"});
    ASSERT_TRUE(fast.options.has_value()) << fast.error;
    EXPECT_EQ(fast.options->policy.transfer, (TransferOptions{1428, 16, true}));
    const auto limits =
        ParseCliOptions({"--devices=x", "--firmware=f", "--blksize=8", "--windowsize=65535"});
    ASSERT_TRUE(limits.options.has_value()) << limits.error;
    EXPECT_EQ(limits.options->policy.transfer, (TransferOptions{8, 65535, false}));
    const auto highest = ParseCliOptions({"--devices=x", "--firmware=f", "--blksize=65464"});
    ASSERT_TRUE(highest.options.has_value()) << highest.error;
    EXPECT_EQ(highest.options->policy.transfer.blockSize, 65464);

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

TEST(CliOptions, RolloutOptionsTakeTheirFormats) {
    const auto parsed = ParseCliOptions(
        {"--devices=x", "--firmware=f", "--waves", "1,10%,100%", "--wave-success=90%",
         "--max-failure-percent", "5", "--window", "22:00-02:00 +01:00", "--deadline",
         "2026-12-18T04:00Z", "--no-wait", "--pause-between-waves"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const CliOptions& o = *parsed.options;
    EXPECT_EQ(o.policy.waves, (std::vector<WaveSize>{{1, false}, {10, true}, {100, true}}));
    EXPECT_EQ(o.policy.waveSuccessPercent, 90);
    EXPECT_EQ(o.policy.maxFailurePercent, 5);
    EXPECT_TRUE(o.policy.pauseBetweenWaves);
    EXPECT_FALSE(o.policy.waitForWindow);
    EXPECT_EQ(o.window, (WindowOption{{1320, 60}, {120, 60}}));
    EXPECT_EQ(o.deadline, (DeadlineOption{{240, 0}, 2026, 12, 18}));
    // The run works its window out when it starts; the defaults take every device at once.
    EXPECT_EQ(o.policy.window, std::nullopt);
    const auto plain = ParseCliOptions({"--devices=x", "--firmware=f"});
    ASSERT_TRUE(plain.options);
    EXPECT_TRUE(plain.options->policy.waves.empty());
    EXPECT_EQ(plain.options->policy.waveSuccessPercent, 100);
    EXPECT_TRUE(plain.options->policy.waitForWindow);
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

TEST(CliOptions, CheckTakesTheOptionsThatShapeAVersionRead) {
    const auto parsed =
        ParseCliOptions({"--check", "--devices=x", "--parallel", "4", "--snmp-port=1161",
                         "--tftp-port=1069", "--lab-snmp-retries=1", "--json"});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    EXPECT_TRUE(parsed.options->check);
    EXPECT_EQ(parsed.options->policy.parallel, 4);
    EXPECT_EQ(parsed.options->network.query.port, 1161);
    EXPECT_EQ(parsed.options->network.query.retries, 1);
    EXPECT_EQ(parsed.options->output, OutputMode::Json);
}

// Every "--name" a text names; the manual writes "\-\-name", and "--name=value" stands for
// the form every option takes, not for an option.
std::set<std::string> NamedOptions(std::string text) {
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) {
        text.erase(at, 1);
    }
    std::set<std::string> names;
    const std::regex option("--[a-z][a-z0-9-]*[a-z0-9]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
         it != std::sregex_iterator(); ++it) {
        names.insert(it->str());
    }
    names.erase("--name");
    return names;
}

// The manual's entries under OPTIONS: the text of each ".TP" tag line and the lines after it.
std::vector<std::pair<std::string, std::string>> ManualEntries(const std::string& manual) {
    std::vector<std::pair<std::string, std::string>> entries;
    const std::size_t begin = manual.find("\n.SH OPTIONS\n");
    const std::size_t end = manual.find("\n.SH ", begin + 1);
    std::istringstream lines(manual.substr(begin, end - begin));
    bool tagNext = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == ".TP") {
            tagNext = true;
        } else if (tagNext) {
            entries.emplace_back(line, "");
            tagNext = false;
        } else if (line.rfind(".SS", 0) == 0) {
            entries.emplace_back("", "");
        } else if (!entries.empty()) {
            entries.back().second += line + "\n";
        }
    }
    return entries;
}

TEST(CliOptions, TheManualTheReadmeAndTheUsageNameTheOptionsOfTheTable) {
    const std::string manual = ReadFile(PLINVAR_CLI_MAN_PAGE);
    const std::string readme = ReadFile(PLINVAR_README);
    ASSERT_NE(manual.find(".SH OPTIONS"), std::string::npos);
    ASSERT_NE(readme.find("## plinvar-cli"), std::string::npos);
    const auto entries = ManualEntries(manual);
    std::set<std::string> table;
    for (const auto& option : CliOptionTable()) {
        const std::string name(option.name);
        table.insert(name);
        SCOPED_TRACE(name);
        // Each option has an entry of its own in the manual, which gives the range it takes.
        const auto entry =
            std::find_if(entries.begin(), entries.end(), [&name](const auto& candidate) {
                return NamedOptions(candidate.first).count(name) != 0;
            });
        if (entry == entries.end()) {
            ADD_FAILURE() << "the manual has no entry for " << name;
        } else if (option.kind == OptionKind::WholeNumber) {
            const std::string range =
                OptionRangeText(option.kind, option.low, option.high, option.wants);
            EXPECT_NE(entry->second.find(range), std::string::npos)
                << "the manual's entry does not say " << range << ":\n"
                << entry->second;
        }
        // The README names the lab options as a group.
        const bool lab = name.rfind("--lab-", 0) == 0;
        EXPECT_TRUE(lab ? readme.find("`--lab-`") != std::string::npos
                        : NamedOptions(readme).count(name) != 0);
    }
    // And no text names an option the table does not have.
    for (const std::string& named : NamedOptions(manual)) {
        EXPECT_EQ(table.count(named), 1u) << "the manual names " << named;
    }
    for (const std::string& named : NamedOptions(CliUsage())) {
        EXPECT_EQ(table.count(named), 1u) << "the usage names " << named;
    }
}

TEST(CliOptions, TheUsageFitsAnEightyColumnTerminal) {
    std::istringstream lines(CliUsage());
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        EXPECT_EQ(line.find_last_not_of(' ') + 1, line.size()) << "trailing blanks: " << line;
    }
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

TEST(CliOutcome, EachOutcomeHasTheSummarysWords) {
    const std::pair<Outcome, const char*> cases[] = {
        {Outcome::Upgraded, "upgraded"},
        {Outcome::AlreadyCurrent, "already current"},
        {Outcome::Unchanged, "unchanged"},
        {Outcome::NotVerified, "not verified"},
        {Outcome::Failed, "failed"},
        {Outcome::InterruptedAfterUpload, "interrupted after upload"},
        {Outcome::Interrupted, "not done"},
        {Outcome::NotStarted, "not started"},
    };
    for (const auto& [outcome, words] : cases) {
        EXPECT_STREQ(OutcomeWords(outcome), words);
    }
}

}  // namespace
}  // namespace plinvar::test
