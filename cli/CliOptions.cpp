#include "cli/CliOptions.h"

#include <functional>

#include "PlinvarVersion.h"
#include "platform/CommandLine.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

// An option that takes a whole number within bounds and stores it.
struct NumberOption {
    const char* name;
    long low;
    long high;
    std::function<void(CliOptions&, long)> store;
};

using std::chrono::milliseconds;

// Ports are for labs and tests; the lab waits shorten a run's protocol waits so that
// simulated devices can be upgraded in seconds. Neither is needed against real devices.
const std::vector<NumberOption>& NumberOptions() {
    static const std::vector<NumberOption> options = {
        {"--parallel", 1, RunPolicy::kMostInFlight,
         [](CliOptions& o, long v) { o.policy.parallel = static_cast<int>(v); }},
        {"--max-failures", 1, 1'000'000,
         [](CliOptions& o, long v) { o.policy.maxFailures = static_cast<int>(v); }},
        {"--tftp-port", 1, 65535,
         [](CliOptions& o, long v) { o.network.upload.port = static_cast<std::uint16_t>(v); }},
        {"--snmp-port", 1, 65535,
         [](CliOptions& o, long v) { o.network.query.port = static_cast<std::uint16_t>(v); }},
        // TFTP options (RFC 2348, 7440): asked for, used as far as each device accepts them.
        {"--blksize", tftp::kMinBlockSize, tftp::kMaxBlockSize,
         [](CliOptions& o, long v) { o.network.upload.options.blockSize = static_cast<int>(v); }},
        {"--windowsize", 1, tftp::kMaxWindowSize,
         [](CliOptions& o, long v) { o.network.upload.options.windowSize = static_cast<int>(v); }},
        {"--lab-snmp-timeout-ms", 1, 600000,
         [](CliOptions& o, long v) { o.network.query.timeout = milliseconds(v); }},
        {"--lab-snmp-retries", 0, 100,
         [](CliOptions& o, long v) { o.network.query.retries = static_cast<int>(v); }},
        {"--lab-request-wait-ms", 1, 600000,
         [](CliOptions& o, long v) { o.network.upload.requestWait = milliseconds(v); }},
        {"--lab-block-wait-ms", 1, 600000,
         [](CliOptions& o, long v) { o.network.upload.blockWait = milliseconds(v); }},
        {"--lab-echo-attempts", 1, 100000,
         [](CliOptions& o, long v) { o.timing.echoAttempts = static_cast<int>(v); }},
        {"--lab-echo-pause-ms", 0, 600000,
         [](CliOptions& o, long v) { o.timing.echoPause = milliseconds(v); }},
        {"--lab-restart-pauses", 0, 100000,
         [](CliOptions& o, long v) { o.timing.fixedRestartPauses = static_cast<int>(v); }},
        {"--lab-restart-pause-ms", 0, 600000,
         [](CliOptions& o, long v) { o.timing.fixedRestartPause = milliseconds(v); }},
        {"--lab-response-queries", 1, 100000,
         [](CliOptions& o, long v) { o.timing.responseQueries = static_cast<int>(v); }},
        {"--lab-response-pause-ms", 0, 600000,
         [](CliOptions& o, long v) { o.timing.responsePause = milliseconds(v); }},
    };
    return options;
}

}  // namespace

const char* CliUsage() {
    return "usage: plinvar-cli --firmware IMAGE --devices LIST [campaign options] [--json | "
           "--plain]\n"
           "       plinvar-cli --check --devices LIST [--parallel N] [--json | --plain]\n"
           "       plinvar-cli --help | --version\n"
           "  --firmware IMAGE  the firmware image written to every device\n"
           "  --devices LIST    the device list (address:description:community:password);\n"
           "                    - reads it from standard input\n"
           "  --check           read and print every device's firmware version; write nothing\n"
           "campaign options:\n"
           "  --parallel N      upgrade up to N devices at once (1 to 256; default 1)\n"
           "  --device-timeout DURATION\n"
           "                    fail a device whose turn takes longer (90s, 10m, 2h)\n"
           "  --max-failures N  take up no further device after N devices did not succeed\n"
           "  --expect-version V\n"
           "                    a device is upgraded only when it reports V afterwards\n"
           "  --skip-current    with --expect-version: leave devices that report V untouched\n"
           "  --report FILE     keep a report of every device (JSON; CSV for FILE.csv),\n"
           "                    rewritten after each device\n"
           "  --retry-failed REPORT\n"
           "                    upgrade only the devices that did not succeed in REPORT\n"
           "  --json            one JSON object per event on standard output\n"
           "  --plain           one line per stage change, also on a terminal\n"
           "  --blksize N       ask devices for blocks of N bytes (8-65464)\n"
           "  --windowsize N    ask devices for windows of N blocks (1-65535)\n"
           "  --tsize           tell devices the image size; without these three options\n"
           "                    the upload is plain TFTP, which every device takes\n"
           "  --tftp-port P, --snmp-port P   other ports than 69 and 161, for labs\n"
           "  --help            this text;  --version  the program's version\n"
           "Options with a value also take it as --name=value.\n"
           "exit status: 0 every device upgraded or already current (with --check, every\n"
           "  version read);\n"
           "  1 some device failed or could not be verified; 2 usage or input error;\n"
           "  130 interrupted\n";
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
    bool haveFirmware = false;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    CommandLineReader reader(args);
    while (reader.Next()) {
        const std::string& name = reader.Name();
        const bool flag = name == "--help" || name == "-h" || name == "--version" ||
                          name == "--check" || name == "--json" || name == "--plain" ||
                          name == "--skip-current" || name == "--tsize";
        if (flag && reader.HasAttachedValue()) {
            return fail(name + " takes no value");
        }
        if (name == "--help" || name == "-h") {
            result.help = true;
            return result;
        }
        if (name == "--version") {
            result.version = true;
            return result;
        }
        if (name == "--check") {
            options.check = true;
            continue;
        }
        if (name == "--skip-current") {
            options.policy.skipCurrent = true;
            continue;
        }
        if (name == "--tsize") {
            options.network.upload.options.sendSize = true;
            continue;
        }
        if (name == "--json" || name == "--plain") {
            const OutputMode mode = name == "--json" ? OutputMode::Json : OutputMode::Plain;
            if (options.output != OutputMode::Automatic && options.output != mode) {
                return fail("--json and --plain exclude each other");
            }
            options.output = mode;
            continue;
        }
        const bool knownValued = name == "--firmware" || name == "--devices" ||
                                 name == "--device-timeout" || name == "--expect-version" ||
                                 name == "--report" || name == "--retry-failed";
        const NumberOption* number = nullptr;
        for (const auto& candidate : NumberOptions()) {
            if (name == candidate.name) {
                number = &candidate;
            }
        }
        if (!knownValued && number == nullptr) {
            return fail(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                : "unexpected argument " + name);
        }
        const std::optional<std::string> value = reader.TakeValue();
        if (!value) {
            return fail(name + " needs a value");
        }
        if (name == "--firmware") {
            options.firmwarePath = *value;
            haveFirmware = true;
        } else if (name == "--devices") {
            if (value->empty()) {
                return fail("--devices needs a file name, or - for standard input");
            }
            options.devicesPath = *value;
            options.devicesName = *value == kStandardInputPath ? "standard input" : *value;
        } else if (name == "--device-timeout") {
            options.policy.deviceTimeout = ParseDuration(*value, kLongestDeviceTimeout);
            if (!options.policy.deviceTimeout) {
                return fail(
                    "--device-timeout takes a duration such as 90s, 10m or 2h, up to 24h, "
                    "not '" +
                    *value + "'");
            }
        } else if (name == "--expect-version") {
            if (value->empty()) {
                return fail("--expect-version needs the version the devices are to report");
            }
            options.policy.expectVersion = *value;
        } else if (name == "--report" || name == "--retry-failed") {
            if (value->empty()) {
                return fail(name + " needs a file name");
            }
            (name == "--report" ? options.reportPath : options.retryReportPath) = *value;
        } else {
            const std::optional<long> parsed = ParseWholeNumber(*value, number->low, number->high);
            if (!parsed) {
                return fail(name + " takes a whole number from " + std::to_string(number->low) +
                            " to " + std::to_string(number->high) + ", not '" + *value + "'");
            }
            number->store(options, *parsed);
        }
    }
    if (options.devicesPath.empty()) {
        return fail("--devices LIST is required");
    }
    if (options.check && haveFirmware) {
        return fail("--check writes nothing: leave out --firmware");
    }
    if (options.check && options.network.upload.options.Any()) {
        return fail("--check writes nothing: leave out --blksize, --windowsize and --tsize");
    }
    if (options.check) {
        const std::pair<bool, const char*> upgradeOnly[] = {
            {options.policy.deviceTimeout.has_value(), "--device-timeout"},
            {options.policy.maxFailures.has_value(), "--max-failures"},
            {options.policy.expectVersion.has_value(), "--expect-version"},
            {options.policy.skipCurrent, "--skip-current"},
            {!options.reportPath.empty(), "--report"},
            {!options.retryReportPath.empty(), "--retry-failed"},
        };
        for (const auto& [given, option] : upgradeOnly) {
            if (given) {
                return fail(std::string("--check reads versions only: leave out ") + option);
            }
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
