/*
 * Turns the arguments of plinvar-cli into a CliOptions value and builds the usage text, both from
 * one table of options. ParseCliOptions hands the table, a default CliOptions and
 * CheckOptionsTogether to the shared parser. A table entry's own function stores its value and
 * knows nothing of the other options. Rules that span several options are in CheckOptionsTogether,
 * which needs the values stored first and ends with ModelOptionsRefusal for the image options.
 * Both answer with the words of the refusal, or an empty string when there is none.
 */
#include "cli/CliOptions.h"

#include <algorithm>

#include "PlinvarVersion.h"
#include "present/ModelImages.h"
#include "run/JudgeVersionAnswer.h"
#include "transfer/FirmwareImage.h"
#include "transfer/TftpPackets.h"

namespace plinvar {

namespace {

// The modes a command line can ask for: an upgrade, --check, which reads versions only, or
// --dry-run, which plans the upgrade its other options describe and writes nothing.
constexpr unsigned kUpgrade = 1;
// Each mode is a bit of its own, so an option can name several modes and be tested with one AND.
// An option marked kPlanned holds 1 | 4 = 5: 5 & 2 is 0, so --check turns it away, while 5 & 4 is
// 4, so a dry run takes it.
constexpr unsigned kCheck = 2;
// A further mode would need the next free bit, 8. A value such as 3 would overlap kUpgrade and
// kCheck and let their options through.
constexpr unsigned kDryRun = 4;
// Options of the upgrade: a dry run takes them too, so the command it plans is the same line.
constexpr unsigned kPlanned = kUpgrade | kDryRun;

// 64 hexadecimal digits in either case, kept in lower case as the image's digest is.
bool AcceptSha256(CliOptions& o, const std::string& text) {
    // The digest is stored only once the whole text has been read as one, so a refused value
    // leaves imageSha256 as it was.
    std::optional<std::string> digest = Sha256From(text);
    if (!digest) {
        return false;
    }
    o.imageSha256 = std::move(*digest);
    return true;
}

// Fills the policy's waves from the option's text. The parser's reason stays in the local string;
// the caller learns only whether the value was taken, and the table entry's "wants" words describe
// the accepted form. A refused list leaves the waves already stored untouched.
bool AcceptWaves(CliOptions& o, const std::string& text) {
    std::string error;
    auto waves = ParseWaves(text, error);
    if (waves) {
        o.policy.waves = std::move(*waves);
    }
    return waves.has_value();
}

// Success is judged by whether there is a number, not by its value, so a percentage of 0 is stored
// and accepted like any other.
bool AcceptWaveSuccess(CliOptions& o, const std::string& text) {
    std::string error;
    const std::optional<int> percent = ParsePercent(text, error);
    if (percent) {
        o.policy.waveSuccessPercent = *percent;
    }
    return percent.has_value();
}

// The result goes straight into the options, so a text that cannot be read leaves the window
// empty, even if an earlier --window had set it. CheckOptionsTogether later takes an empty window
// to mean that none was given.
bool AcceptWindow(CliOptions& o, const std::string& text) {
    std::string error;
    o.window = ParseWindow(text, error);
    return o.window.has_value();
}

// Works as AcceptWindow does: the optional is both the stored value and the answer, and a refused
// text clears it.
bool AcceptDeadline(CliOptions& o, const std::string& text) {
    std::string error;
    o.deadline = ParseDeadline(text, error);
    return o.deadline.has_value();
}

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
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue& v) { o.firmwarePath = v.text; }},
    {.name = "--devices",
     .valueName = "LIST",
     .kind = OptionKind::Text,
     .wants = "a file name, or - for standard input",
     .help = "the device list (address:description:community:password); standard input "
             "for -",
     .set =
         [](CliOptions& o, const OptionValue& v) {
             // The path keeps what was typed, while the name is what people are shown. For "-" the
             // path stays "-" and the name becomes "standard input"; for "list.txt" both are
             // "list.txt".
             o.devicesPath = v.text;
             o.devicesName = v.text == kStandardInputPath ? "standard input" : v.text;
         }},
    {.name = "--credentials",
     .valueName = "FILE",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "credentials profiles that list lines name as address:description:@profile "
             "(SNMPv3 users, communities, upload passwords); mode 0600",
     .set = [](CliOptions& o, const OptionValue& v) { o.credentialsPath = v.text; }},
    {.name = "--check",
     .help = "print every device's firmware version (with --expect-version: which devices "
             "report V); write nothing",
     .modes = kCheck,
     .set = [](CliOptions& o, const OptionValue&) { o.check = true; }},
    {.name = "--dry-run",
     .help = "check the list and the image, read every device's version and print what the "
             "upgrade would do to each; write nothing",
     .modes = kDryRun,
     .set = [](CliOptions& o, const OptionValue&) { o.dryRun = true; }},
    {.name = "--json",
     .help = "one JSON object per event on standard output",
     .set = [](CliOptions& o, const OptionValue&) { o.output = OutputMode::Json; }},
    {.name = "--plain",
     .help = "one line per stage change, also on a terminal",
     .set = [](CliOptions& o, const OptionValue&) { o.output = OutputMode::Plain; }},
    {.name = "--summary",
     .valueName = "WHAT",
     .kind = OptionKind::Custom,
     .wants = "recap or all",
     .help = "the closing summary: recap (the default: beyond 20 devices, only those that "
             "need attention) or all",
     .modes = kUpgrade,
     .accept =
         [](CliOptions& o, const std::string& value) {
             // The match is exact and case counts, so "All" is refused. Refusing here, before the
             // assignment, is what lets the next step treat whatever is not "all" as recap.
             if (value != "recap" && value != "all") {
                 return false;
             }
             o.summary = value == "all" ? SummaryDetail::All : SummaryDetail::Recap;
             return true;
         }},
    {.name = "--no-color",
     .help = "no colour on a terminal (as NO_COLOR set in the environment)",
     .set = [](CliOptions& o, const OptionValue&) { o.noColour = true; }},
    {.name = "--stop-with-parent",
     .help = "stop as on SIGTERM when the program that started this one ends (a job runner "
             "or a controller that is killed)",
     .set = [](CliOptions& o, const OptionValue&) { o.stopWithParent = true; }},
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
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue& v) { o.policy.deviceTimeout = v.duration; }},
    {.name = "--max-failures",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = RunPolicy::kMostFailuresCap,
     .help = "take up no more devices once N did not succeed ({range})",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.policy.maxFailures = static_cast<int>(v.number); }},
    {.name = "--max-failure-percent",
     .valueName = "P",
     .kind = OptionKind::WholeNumber,
     .low = 0,
     .high = 100,
     .help = "take up no more devices once more than P % of those taken up did not succeed "
             "({range})",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.policy.maxFailurePercent = static_cast<int>(v.number); }},
    {.name = "--waves",
     .valueName = "LIST",
     .kind = OptionKind::Custom,
     .wants = "wave sizes in list order, counts or percentages, such as 1,10%,100%",
     .help = "take the devices up in waves of these sizes (counts or percentages of the "
             "list, the last one repeating), each after the one before succeeded",
     .section = kCampaign,
     .modes = kPlanned,
     .accept = AcceptWaves},
    {.name = "--wave-success",
     .valueName = "PCT",
     .kind = OptionKind::Custom,
     .wants = "a percentage from 0% to 100%",
     .help = "with --waves: the share of a wave's devices that must end upgraded or already "
             "current for the next wave to start (default 100%)",
     .section = kCampaign,
     .modes = kPlanned,
     .accept = AcceptWaveSuccess},
    {.name = "--pause-between-waves",
     .help = "with --waves: show each wave's results and ask on the terminal before the next",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue&) { o.policy.pauseBetweenWaves = true; }},
    {.name = "--window",
     .valueName = "HH:MM-HH:MM",
     .kind = OptionKind::Custom,
     .wants = "HH:MM-HH:MM in local time or with a time zone (UTC, Z, +01:00), such as "
              "02:00-04:00 or 22:00-01:30 UTC",
     .help = "take up only devices whose longest turn ends inside this daily maintenance "
             "window (local time, or with UTC or an offset); a run started outside it waits "
             "for it",
     .section = kCampaign,
     .modes = kPlanned,
     .accept = AcceptWindow},
    {.name = "--deadline",
     .valueName = "TIME",
     .kind = OptionKind::Custom,
     .wants = "HH:MM or YYYY-MM-DDTHH:MM, with an optional time zone (UTC, Z, +01:00)",
     .help = "take up only devices whose longest turn ends before TIME (HH:MM, its next "
             "coming, or YYYY-MM-DDTHH:MM)",
     .section = kCampaign,
     .modes = kPlanned,
     .accept = AcceptDeadline},
    {.name = "--no-wait",
     .help = "with --window: started outside the window, leave every device not started "
             "instead of waiting for it",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue&) { o.policy.waitForWindow = false; }},
    {.name = "--expect-version",
     .valueName = "V",
     .kind = OptionKind::Text,
     .wants = "the version the devices are to report",
     .help = "a device is upgraded only when it reports V afterwards (--check: current "
             "when it reports V)",
     .section = kCampaign,
     .set = [](CliOptions& o, const OptionValue& v) { o.policy.expectVersion = v.text; }},
    {.name = "--skip-current",
     .help = "with --expect-version: leave devices that report V untouched",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue&) { o.policy.skipCurrent = true; }},
    {.name = "--report",
     .valueName = "FILE",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "keep a report of every device (JSON; CSV for FILE.csv); --check writes "
             "the inventory",
     .section = kCampaign,
     .modes = kUpgrade | kCheck,
     .set = [](CliOptions& o, const OptionValue& v) { o.reportPath = v.text; }},
    {.name = "--retry-failed",
     .valueName = "REPORT",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "upgrade only the devices that did not succeed in REPORT",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue& v) { o.retryReportPath = v.text; }},
    {.name = "--image-sha256",
     .valueName = "HEX",
     .kind = OptionKind::Custom,
     .wants = "64 hexadecimal digits (a SHA-256)",
     .help = "refuse an image whose SHA-256 is not HEX",
     .section = kCampaign,
     .modes = kPlanned,
     .accept = AcceptSha256},

    {.name = "--model",
     .valueName = "MODEL",
     .kind = OptionKind::Text,
     .wants = "an object id prefix or a pattern of sysDescr",
     .help = "flash only devices of MODEL, once per model: digits and dots are a prefix of "
             "sysObjectID.0, anything else a pattern (* and ?) of the whole sysDescr.0; others "
             "end wrong_model",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue& v) { o.models.push_back(v.text); }},
    {.name = "--image",
     .valueName = "MODEL=FILE",
     .kind = OptionKind::Custom,
     .wants = "MODEL=FILE, the model as --model takes it",
     .help = "in place of --firmware: devices of MODEL get FILE, once per model; a device "
             "matching none ends wrong_model",
     .section = kCampaign,
     .modes = kPlanned,
     .accept =
         [](CliOptions& o, const std::string& value) {
             // The first equals sign divides the value, so a file name may contain one but a model
             // may not: "1.3.6=fw=2.bin" gives the model "1.3.6" and the file "fw=2.bin".
             const auto equals = value.find('=');
             // Both halves must have text. "=a.bin" has its sign at 0, "abc" has none, and in
             // "abc=" the sign is at 3 of 4 characters, so 3 + 1 equals the size; all three are
             // refused.
             if (equals == 0 || equals == std::string::npos || equals + 1 == value.size()) {
                 return false;
             }
             // Each --image adds a pair in command line order and replaces none. Whether the
             // models are acceptable is asked later, in ModelOptionsRefusal, when the whole list
             // is known.
             o.imagesByModel.push_back({value.substr(0, equals), value.substr(equals + 1)});
             return true;
         }},
    {.name = "--campaign",
     .valueName = "FILE",
     .kind = OptionKind::Text,
     .wants = "a file name",
     .help = "in place of --firmware: a campaign file (TOML) naming images by model with "
             "their SHA-256 and expected versions",
     .section = kCampaign,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue& v) { o.campaignPath = v.text; }},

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
     .modes = kPlanned,
     .set = [](CliOptions& o,
               const OptionValue& v) { o.policy.transfer.blockSize = static_cast<int>(v.number); }},
    {.name = "--windowsize",
     .valueName = "N",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = tftp::kMaxWindowSize,
     .help = "ask devices for windows of N blocks ({range})",
     .section = kTransfer,
     .modes = kPlanned,
     .set =
         [](CliOptions& o, const OptionValue& v) {
             // The cast relies on the entry's low and high to keep the number small enough for an
             // int; widening the range means looking at the cast too.
             o.policy.transfer.windowSize = static_cast<int>(v.number);
         }},
    {.name = "--tsize",
     .help = "tell devices the image size; without these three options the upload is plain "
             "TFTP, which every device takes",
     .section = kTransfer,
     .modes = kPlanned,
     .set = [](CliOptions& o, const OptionValue&) { o.policy.transfer.sendSize = true; }},
    {.name = "--tftp-port",
     .valueName = "P",
     .kind = OptionKind::WholeNumber,
     .low = 1,
     .high = 65535,
     .help = "the devices' TFTP port, for labs ({range}; default 69)",
     .section = kTransfer,
     .set =
         [](CliOptions& o, const OptionValue& v) {
             // The upper bound of 65535 is the largest value 16 bits hold, so the cast keeps the
             // number. With a higher bound 65536 would turn into port 0 without a word.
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
             // Queries have a port of their own, apart from the upload's, so a lab that moves both
             // services gives both options. The cast depends on the 65535 bound in the same way.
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

// How --firmware, --model, --image and --campaign go together, and whether every model is
// one; empty when they do.
std::string ModelOptionsRefusal(const CliOptions& options) {
    // The checks run from the broadest conflict to the narrowest and the first one found is
    // returned, so an operator is told of one thing at a time. The two flags stand for the two
    // ways of naming images by model, and the checks after the first rely on at most one of them
    // being true.
    const bool images = !options.imagesByModel.empty();
    const bool campaign = !options.campaignPath.empty();
    if (images && campaign) {
        return "--image and --campaign exclude each other: put every image in the campaign file";
    }
    // With neither option given this holds "--campaign", which does no harm because it is read
    // only where one of the two flags is true.
    const char* byModel = images ? "--image" : "--campaign";
    // The images would otherwise come from two places, with nothing to say which one a device
    // should get.
    if ((images || campaign) && !options.firmwarePath.empty()) {
        return std::string(byModel) + " names the images: leave out --firmware";
    }
    // A model given by --model has no file of its own: it is paired with the --firmware image, and
    // that option has just been ruled out here.
    if ((images || campaign) && !options.models.empty()) {
        return std::string(byModel) + " names each image's models: leave out --model";
    }
    // A single digest cannot vouch for several files, so it is refused rather than held against
    // one of them.
    if ((images || campaign) && !options.imageSha256.empty()) {
        return std::string(byModel) +
               ": --image-sha256 is for --firmware's image; a campaign file names each "
               "image's SHA-256";
    }
    // One parser and one set of words for every front end's models.
    std::vector<NamedModelImage> models;
    // Every --model shares the one firmware file: --model A --model B --firmware f.bin gives the
    // pairs A with f.bin and B with f.bin. The path is not empty here, because
    // CheckOptionsTogether has already refused an upgrade or a dry run that names no image.
    for (const std::string& model : options.models) {
        models.push_back({model, options.firmwarePath, {}, std::nullopt});
    }
    // Kept apart from the --model list so that a refusal can name the option the operator typed.
    // At most one of the two lists has entries, since --image together with --model was refused
    // above.
    std::vector<NamedModelImage> named;
    for (const CliOptions::ModelImage& image : options.imagesByModel) {
        named.push_back({image.model, image.path, {}, std::nullopt});
    }
    // The shared check answers with an optional, while this function uses an empty string for no
    // objection, so a refusal is unwrapped here and its absence becomes the empty string at the
    // end.
    if (auto refusal = ModelImagesRefusal(models, "--model")) {
        return *refusal;
    }
    if (auto refusal = ModelImagesRefusal(named, "--image")) {
        return *refusal;
    }
    return {};
}

// Puts the fixed synopsis and exit statuses around option lists drawn from the table, so a new
// option shows up without an edit here. A new section does need its own OptionsUsage call: an
// entry whose section is not asked for is parsed but not listed, which is how the lab options stay
// out.
std::string MakeUsage() {
    const std::span<const CliOption> table = CliOptionTable();
    return "usage: plinvar-cli --firmware IMAGE --devices LIST [campaign options]\n"
           "                   [transfer options] [--dry-run] [--json | --plain]\n"
           "       plinvar-cli --check --devices LIST [--parallel N] [--expect-version V]\n"
           "                   [--report FILE] [--json | --plain]\n"
           "       plinvar-cli --help | --version\n" +
           OptionsUsage(table, kMain) + "campaign options:\n" + OptionsUsage(table, kCampaign) +
           "transfer options:\n" + OptionsUsage(table, kTransfer) +
           "Options with a value also take it as --name=value.\n"
           "--check and --dry-run read up to N versions at once (--parallel); a device that\n"
           "  does not answer holds its lane for 30 s.\n"
           "exit status: 0 every device upgraded or already current (--dry-run: would be\n"
           "  upgraded or is current; --check: every device answered, with V when given);\n"
           "  1 some device failed, could not be verified or did not answer;\n"
           "  2 usage or input error; 130 interrupted\n";
}

}  // namespace

const char* CliUsage() {
    // Built at the first call and kept until the program ends, so the pointer handed out stays
    // valid. With a plain local string it would dangle as soon as the function returned.
    static const std::string usage = MakeUsage();
    return usage.c_str();
}

// The span refers to the table itself and copies nothing. The table has static storage, so callers
// may keep the span as long as they like.
std::span<const Option<CliOptions>> CliOptionTable() {
    return kOptions;
}

std::string CliUsageError(const std::string& reason) {
    return UsageErrorText("plinvar-cli", reason);
}

std::string CliVersionText() {
    return VersionLineText("plinvar-cli", kVersionText);
}

namespace {

// Why options that each read well do not go together; empty when they do.
std::string CheckOptionsTogether(const OptionReading<CliOptions>& reading,
                                 const CliOptions& options) {
    // Asked of the reading, not of the options: both write the same output field, so after parsing
    // only the later one would be visible and the conflict would be lost.
    if (reading.Gave("--json") && reading.Gave("--plain")) {
        return "--json and --plain exclude each other";
    }
    // An empty name counts as no list, so the test is on the stored path and not on whether the
    // option was typed.
    if (options.devicesPath.empty()) {
        return "--devices LIST is required";
    }
    // Must come before the mode is chosen. The choice looks at check first, so with both given the
    // dry run would be dropped from it and the refusal would speak of --check alone.
    if (options.check && options.dryRun) {
        return "--check and --dry-run exclude each other";
    }
    // The table says which options each mode takes.
    const unsigned mode = options.check ? kCheck : options.dryRun ? kDryRun : kUpgrade;
    // Walks the options actually given, so the first misplaced one is named. For --check --waves 1
    // the mode is 2 and --waves holds 5; 5 & 2 is 0, and the answer is "--check reads versions
    // only: leave out --waves". A dry run refuses --report the same way, as 3 & 4 is 0.
    for (const CliOption* option : reading.given) {
        // Two wordings are enough below: of the modes spelled out in the table, only those of
        // --check and --dry-run lack the upgrade bit, and giving either of them makes the mode
        // something other than an upgrade.
        if ((option->modes & mode) != 0) {
            continue;
        }
        // A dry run leaves every file as it was: a plan in the place of a campaign's report
        // would put the real run's record out of step.
        return std::string(mode == kCheck ? "--check reads versions only"
                                          : "--dry-run writes nothing") +
               ": leave out " + std::string(option->name);
    }
    // The version is judged only when given. The refusal's words continue the sentence that the
    // option's name begins.
    if (options.policy.expectVersion) {
        if (const auto refusal = ExpectedVersionRefusal(*options.policy.expectVersion)) {
            return "--expect-version " + *refusal;
        }
    }
    // A campaign file can bring expected versions of its own, so with one the option is let
    // through here. Images given by --image carry none, so there --expect-version is still
    // required.
    if (options.policy.skipCurrent && !options.policy.expectVersion &&
        options.campaignPath.empty()) {
        return "--skip-current needs --expect-version V: the version that is current";
    }
    // Whether these were typed has to come from the reading, because a --wave-success of 100%
    // stores the same number as the default and could not be told from it. What they depend on is
    // tested by its value: an empty list of waves means there is nothing to measure or to pause
    // between.
    for (const char* needsWaves : {"--wave-success", "--pause-between-waves"}) {
        if (reading.Gave(needsWaves) && options.policy.waves.empty()) {
            return std::string(needsWaves) + " needs --waves LIST";
        }
    }
    // In the table only --no-wait clears this flag, so a false value means the option was given. A
    // deadline alone is enough to satisfy the check.
    if (!options.policy.waitForWindow && !options.window && !options.deadline) {
        return "--no-wait needs --window or --deadline";
    }
    // An image can come from --firmware, from --image or from a campaign file; one source is
    // enough, and --check needs none. Testing this before the model rules lets those take an image
    // source for granted.
    const bool byModel = !options.imagesByModel.empty() || !options.campaignPath.empty();
    if (!options.check && options.firmwarePath.empty() && !byModel) {
        return "--firmware IMAGE is required (or --check, to read versions only)";
    }
    // Comes last because it relies on the checks above. For --check it finds nothing to refuse:
    // --firmware, --model, --image, --campaign and --image-sha256 are all marked kPlanned and were
    // turned away by the mode test.
    return ModelOptionsRefusal(options);
}

}  // namespace

// The default CliOptions passed in is where settings without an option on the command line get
// their values. The cross-check goes along as a function because it needs both the filled options
// and the record of which ones were given.
ParsedCommandLine<CliOptions> ParseCliOptions(const std::vector<std::string>& args) {
    return ParseCommandLine(CliOptionTable(), args, CliOptions{}, CheckOptionsTogether);
}

}  // namespace plinvar
