#include "cli/CliOptions.h"

#include "PlinvarVersion.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

// The modes a command line can ask for: an upgrade, or --check, which reads versions only.
constexpr unsigned kUpgrade = 1;
constexpr unsigned kCheck = 2;

// Where the usage lists an option; lab options are left out of it (the manual has them).
enum Section : int { kMain, kCampaign, kTransfer, kLab };

using std::chrono::milliseconds;
using CliOption = Option<CliOptions>;

// Every option of plinvar-cli, once. Ports are for labs and tests; the lab waits shorten a
// run's protocol waits so that simulated devices can be upgraded in seconds. Neither is
// needed against real devices.
constexpr CliOption kOptions[] = {
    {.name = "--firmware",
     .valueName = "IMAGE",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "the firmware image written to every device",
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue& v) { o.firmwarePath = v.text; }},
    {.name = "--devices",
     .valueName = "LIST",
     .kind = OptionKind::Text,
     .wants = "a file name, or - for standard input",
     .help = "the device list (address:description:community:password); standard input "
             "for -",
     .set =
         [](CliOptions& o, const OptionValue& v) {
             o.devicesPath = v.text;
             o.devicesName = v.text == kStandardInputPath ? "standard input" : v.text;
         }},
    {.name = "--check",
     .help = "print every device's firmware version; write nothing",
     .set = [](CliOptions& o, const OptionValue&) { o.check = true; }},
    {.name = "--json",
     .help = "one JSON object per event on standard output",
     .set = [](CliOptions& o, const OptionValue&) { o.output = OutputMode::Json; }},
    {.name = "--plain",
     .help = "one line per stage change, also on a terminal",
     .set = [](CliOptions& o, const OptionValue&) { o.output = OutputMode::Plain; }},
    {.name = "--help", .help = "this text"},
    {.name = "--version", .help = "the program's version"},

    {.name = "--parallel",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = RunPolicy::kMostInFlight,
     .help = "upgrade up to N devices at once ({range}; default 1)",
     .section = kCampaign,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.policy.parallel = static_cast<int>(v.number); }},
    {.name = "--device-timeout",
     .valueName = "DURATION",
     .kind = OptionKind::Duration,
     .high = milliseconds(kLongestDeviceTimeout).count(),
     .help = "fail a device whose turn takes longer ({range})",
     .section = kCampaign,
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue& v) { o.policy.deviceTimeout = v.duration; }},
    {.name = "--max-failures",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = RunPolicy::kMostFailuresCap,
     .help = "take up no more devices once N did not succeed ({range})",
     .section = kCampaign,
     .modes = kUpgrade,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.policy.maxFailures = static_cast<int>(v.number); }},
    {.name = "--expect-version",
     .valueName = "V",
     .kind = OptionKind::Text,
     .wants = "the version the devices are to report",
     .help = "a device is upgraded only when it reports V afterwards",
     .section = kCampaign,
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue& v) { o.policy.expectVersion = v.text; }},
    {.name = "--skip-current",
     .help = "with --expect-version: leave devices that report V untouched",
     .section = kCampaign,
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue&) { o.policy.skipCurrent = true; }},
    {.name = "--report",
     .valueName = "FILE",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "keep a report of every device (JSON; CSV for FILE.csv), rewritten after each "
             "device",
     .section = kCampaign,
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue& v) { o.reportPath = v.text; }},
    {.name = "--retry-failed",
     .valueName = "REPORT",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "upgrade only the devices that did not succeed in REPORT",
     .section = kCampaign,
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue& v) { o.retryReportPath = v.text; }},

    {.name = "--no-history",
     .help = "keep no record of this run in the history folder (see FILES in the manual)",
     .section = kCampaign,
     .set = [](CliOptions& o, const OptionValue&) { o.keepHistory = false; }},

    // TFTP options (RFC 2348, 7440, 2349): asked for, used as far as each device accepts them.
    {.name = "--blksize",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = tftp::kMinBlockSize,
     .high = tftp::kMaxBlockSize,
     .help = "ask devices for blocks of N bytes ({range})",
     .section = kTransfer,
     .modes = kUpgrade,
     .set =
         [](CliOptions& o, const OptionValue& v) {
             o.network.upload.options.blockSize = static_cast<int>(v.number);
         }},
    {.name = "--windowsize",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = tftp::kMaxWindowSize,
     .help = "ask devices for windows of N blocks ({range})",
     .section = kTransfer,
     .modes = kUpgrade,
     .set =
         [](CliOptions& o, const OptionValue& v) {
             o.network.upload.options.windowSize = static_cast<int>(v.number);
         }},
    {.name = "--tsize",
     .help = "tell devices the image size; without these three options the upload is plain "
             "TFTP, which every device takes",
     .section = kTransfer,
     .modes = kUpgrade,
     .set = [](CliOptions& o, const OptionValue&) { o.network.upload.options.sendSize = true; }},
    {.name = "--tftp-port",
     .valueName = "P",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 65535,
     .help = "the devices' TFTP port, for labs ({range}; default 69)",
     .section = kTransfer,
     .set =
         [](CliOptions& o, const OptionValue& v) {
             o.network.upload.port = static_cast<std::uint16_t>(v.number);
         }},
    {.name = "--snmp-port",
     .valueName = "P",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 65535,
     .help = "the devices' SNMP port, for labs ({range}; default 161)",
     .section = kTransfer,
     .set =
         [](CliOptions& o, const OptionValue& v) {
             o.network.query.port = static_cast<std::uint16_t>(v.number);
         }},

    {.name = "--lab-snmp-timeout-ms",
     .valueName = "MS",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 600'000,
     .help = "the wait for each SNMP answer",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.network.query.timeout = milliseconds(v.number); }},
    {.name = "--lab-snmp-retries",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 0,
     .high = 100,
     .help = "how often an SNMP question without an answer is asked again",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.network.query.retries = static_cast<int>(v.number); }},
    {.name = "--lab-request-wait-ms",
     .valueName = "MS",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 600'000,
     .help = "the wait for the answer to the write request",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.network.upload.requestWait = milliseconds(v.number); }},
    {.name = "--lab-block-wait-ms",
     .valueName = "MS",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 600'000,
     .help = "the wait for each block's acknowledgement",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.network.upload.blockWait = milliseconds(v.number); }},
    {.name = "--lab-echo-attempts",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 100'000,
     .help = "echo requests sent while a device restarts",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.timing.echoAttempts = static_cast<int>(v.number); }},
    {.name = "--lab-echo-pause-ms",
     .valueName = "MS",
     .kind = OptionKind::WholeNumber,
     .low = 0,
     .high = 600'000,
     .help = "the pause between echo requests",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.timing.echoPause = milliseconds(v.number); }},
    {.name = "--lab-restart-pauses",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 0,
     .high = 100'000,
     .help = "without echo, the pauses waited for a restart",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.timing.fixedRestartPauses = static_cast<int>(v.number); }},
    {.name = "--lab-restart-pause-ms",
     .valueName = "MS",
     .kind = OptionKind::WholeNumber,
     .low = 0,
     .high = 600'000,
     .help = "the length of each of those pauses",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.timing.fixedRestartPause = milliseconds(v.number); }},
    {.name = "--lab-response-queries",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 100'000,
     .help = "questions for the new version after a restart",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.timing.responseQueries = static_cast<int>(v.number); }},
    {.name = "--lab-response-pause-ms",
     .valueName = "MS",
     .kind = OptionKind::WholeNumber,
     .low = 0,
     .high = 600'000,
     .help = "the pause between those questions",
     .section = kLab,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.timing.responsePause = milliseconds(v.number); }},
};

std::string MakeUsage() {
    const std::span<const CliOption> table = CliOptionTable();
    return "usage: plinvar-cli --firmware IMAGE --devices LIST [campaign options]\n"
           "                   [transfer options] [--json | --plain]\n"
           "       plinvar-cli --check --devices LIST [--parallel N] [--json | --plain]\n"
           "       plinvar-cli --help | --version\n" +
           OptionsUsage(table, kMain) + "campaign options:\n" + OptionsUsage(table, kCampaign) +
           "transfer options:\n" + OptionsUsage(table, kTransfer) +
           "Options with a value also take it as --name=value.\n"
           "exit status: 0 every device upgraded or already current (with --check, every\n"
           "  version read);\n"
           "  1 some device failed or could not be verified; 2 usage or input error;\n"
           "  130 interrupted\n";
}

}  // namespace

const char* CliUsage() {
    static const std::string usage = MakeUsage();
    return usage.c_str();
}

std::span<const Option<CliOptions>> CliOptionTable() {
    return kOptions;
}

std::string CliUsageError(const std::string& reason) {
    return UsageErrorText("plinvar-cli", reason);
}

std::string CliVersionText() {
    return VersionLineText("plinvar-cli", kVersionText);
}

ParsedCliOptions ParseCliOptions(const std::vector<std::string>& args) {
    ParsedCliOptions result;
    CliOptions options;
    const auto reading = ReadOptions(CliOptionTable(), args, options);
    result.help = reading.help;
    result.version = reading.version;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };
    if (!reading.error.empty() || reading.help || reading.version) {
        return fail(reading.error);
    }
    if (reading.Gave("--json") && reading.Gave("--plain")) {
        return fail("--json and --plain exclude each other");
    }
    if (options.devicesPath.empty()) {
        return fail("--devices LIST is required");
    }
    // Every option serves an upgrade; the table says which of them also serve --check.
    for (const CliOption* option : reading.given) {
        if (options.check && (option->modes & kCheck) == 0) {
            return fail("--check reads versions only: leave out " + std::string(option->name));
        }
    }
    if (options.policy.skipCurrent && !options.policy.expectVersion) {
        return fail("--skip-current needs --expect-version V: the version that is current");
    }
    if (!options.check && options.firmwarePath.empty()) {
        return fail("--firmware IMAGE is required (or --check, to read versions only)");
    }
    result.options = std::move(options);
    return result;
}

}  // namespace plinvar
