#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cmdline/OptionTable.h"
#include "run/NetworkDeviceServices.h"
#include "run/RunPolicy.h"
#include "run/RunTiming.h"

namespace plinvar {

enum class OutputMode {
    Automatic,  // live lines on a terminal, plain lines otherwise
    Plain,
    Json,
};

// What the closing summary lists: every device, or in a recap of a larger run only the devices
// that need attention.
enum class SummaryDetail {
    Recap,
    All,
};

struct CliOptions {
    std::string firmwarePath;
    std::string devicesPath;
    // How messages name the device list: its path as given, or "standard input" for "-".
    std::string devicesName;
    // The list itself when it came on standard input ("-"): held in memory, never on disk.
    std::optional<std::string> devicesText;
    // Named credentials the list's lines may name (address:description:@profile); empty: none.
    std::string credentialsPath;
    bool check = false;   // read versions only, write nothing
    bool dryRun = false;  // read versions and tell what a run would do, write nothing
    // The SHA-256 the image must have, in lower-case hex; empty: any.
    std::string imageSha256;
    // How the run takes its devices up: in parallel, with limits, against a target version.
    RunPolicy policy;
    std::string reportPath;       // where the campaign's report is kept; empty: none
    std::string retryReportPath;  // run again only the devices that did not succeed here
    // The run's report is also kept in the history folder (RunHistory), unless asked not to.
    bool keepHistory = true;
    OutputMode output = OutputMode::Automatic;
    SummaryDetail summary = SummaryDetail::Recap;
    bool noColour = false;  // --no-color: as NO_COLOR in the environment
    // Stop as on SIGTERM when the process that started this one ends (a killed controller).
    bool stopWithParent = false;
    // The protocols' own ports and waits unless a lab asks otherwise.
    NetworkSettings network;
    RunTiming timing;
};

// The longest time limit a device's turn can be given.
inline constexpr std::chrono::hours kLongestDeviceTimeout = RunPolicy::kLongestDeviceTimeout;

// The device list path that stands for standard input ("--devices -").
inline constexpr const char* kStandardInputPath = "-";

// The command line after the program name. Every option with a value takes it as
// "--name value" or "--name=value".
ParsedCommandLine<CliOptions> ParseCliOptions(const std::vector<std::string>& args);
// What --help prints, made from the option table.
const char* CliUsage();
// Every option the command line takes, as the table declares it; the manual and the README are
// checked against it.
std::span<const Option<CliOptions>> CliOptionTable();
// What a refused command line prints on standard error: the reason on one line and where to
// find the usage, which is not repeated.
std::string CliUsageError(const std::string& reason);
// What --version prints.
std::string CliVersionText();

}  // namespace plinvar
