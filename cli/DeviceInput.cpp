/*
 * Loads the devices of a command together with their credentials, and reports the lines that gave
 * no device. LoadDevicesForCommand reads the credentials file first, because the list's lines may
 * name its profiles, and adds the secrets of both to the caller's mask. The skipped lines it hands
 * back are what WriteSkippedLineEvents prints as JSON and TellSkippedLinesAtEnd sums up at the
 * close. Complaints go to `err`, so `out` carries only the events.
 */
#include "cli/DeviceInput.h"

#include "cli/CliTexts.h"
#include "cli/JsonLine.h"
#include "cli/Warnings.h"
#include "platform/RegularFile.h"
#include "platform/StopSignal.h"
#include "present/MaskSecrets.h"

namespace plinvar {

namespace {

// Skipped lines and warnings in the order of their lines. A repeated address gave no row but
// its credentials are used, so it is not called skipped.
void PrintLineReports(const DeviceList& report, const std::string& path, std::FILE* err) {
    // Two iterators merge the lists in one pass, which relies on each list already being in line
    // order.
    auto skipped = report.skipped.begin();
    auto warned = report.warnings.begin();
    while (skipped != report.skipped.end() || warned != report.warnings.end()) {
        // When the warnings have run out, the first test settles it before `warned` is
        // dereferenced. On a shared line number the skip goes first: skips at 3 and 7 with
        // warnings at 5 and 7 print as 3, 5, 7 (skip), 7 (warning).
        const bool skippedNext =
            warned == report.warnings.end() ||
            (skipped != report.skipped.end() && skipped->lineNumber <= warned->lineNumber);
        if (!skippedNext) {
            Warn(err, path + " line " + std::to_string(warned->lineNumber) +
                          ": warning: " + DescribeLineWarning(warned->warning));
            ++warned;
            continue;
        }
        Warn(err, path + " line " + std::to_string(skipped->lineNumber) +
                      (skipped->reason == SkipReason::Duplicate ? ": " : " skipped: ") +
                      DescribeSkippedLine(*skipped));
        ++skipped;
    }
}

}  // namespace

std::optional<std::vector<Device>> LoadDevicesForCommand(
    const std::string& path, const std::optional<std::string>& text, const std::string& name,
    const std::string& credentialsPath, CredentialMask& shown, std::FILE* err,
    std::vector<SkippedLine>* skipped, const StopSignal* stop) {
    std::optional<CredentialProfiles> profiles;
    if (!credentialsPath.empty()) {
        CredentialsLoad load = LoadCredentialsFile(credentialsPath);
        // An unusable credentials file ends the load before the device list is read at all.
        if (!load.profiles) {
            std::fprintf(err, "plinvar-cli: cannot use the credentials file %s: %s\n",
                         CleanOwnField(credentialsPath).c_str(), CleanOwnField(load.error).c_str());
            return std::nullopt;
        }
        profiles = std::move(load.profiles);
        for (const std::string& warning : profiles->warnings) {
            Warn(err, CleanOwnField(credentialsPath) + ": warning: " + CleanOwnField(warning));
        }
        // Every secret of the file, used or not, is masked wherever a device echoes it.
        MaskSecretsOf(*profiles, shown);
    }
    // Points into the local `profiles`, which must stay alive and unchanged while the list is
    // parsed; null when no credentials file was given.
    const CredentialProfiles* named = profiles ? &*profiles : nullptr;
    DeviceList list =
        text ? ParseDeviceList(*text, named, stop) : LoadDeviceList(path, named, stop);
    // Must come before the other checks: a stopped load may have read only part of the list, and
    // the messages below would then blame the list for it.
    if (stop != nullptr && stop->IsRaised()) {
        return std::nullopt;
    }
    if (!list.opened) {
        // A pipe has no second reading and may never be written to: only standard input is
        // read as one.
        std::fprintf(err, "plinvar-cli: cannot read the device list %s: %s%s\n",
                     CleanOwnField(name).c_str(), list.error.c_str(),
                     IsPipe(path) ? " (give the list on standard input with --devices -)" : "");
        return std::nullopt;
    }
    // Only a warning; the load goes on.
    if (list.readableByOthers) {
        // As ssh does for a key: the list holds every device's credentials in clear text.
        Warn(err, "warning: the device list " + CleanOwnField(name) +
                      " can be read by other users and holds credentials: chmod 600 " +
                      CleanOwnField(name));
    }
    // Reported before the check for an empty list, so a list with nothing but bad lines still
    // explains each of them. The caller's `skipped` is filled in that case too, although no
    // devices are returned.
    PrintLineReports(list, CleanOwnField(name), err);
    if (skipped != nullptr) {
        *skipped = list.skipped;
    }
    // Done before the devices are handed over, so their secrets are in the mask by the time a
    // caller contacts the first device.
    MaskSecretsOf(list.devices, shown);
    if (list.devices.empty()) {
        std::fprintf(err, "plinvar-cli: no devices to upgrade in %s\n",
                     CleanOwnField(name).c_str());
        return std::nullopt;
    }
    // A member of a local is not moved implicitly on return; without std::move the whole vector
    // would be copied.
    return std::move(list.devices);
}

void WriteSkippedLineEvents(const std::vector<SkippedLine>& skipped, std::FILE* out) {
    for (const SkippedLine& line : skipped) {
        JsonLine event;
        // The time is a fixed 0, since these events come before any device is contacted.
        event.Add("event", "skipped_line")
            .Add("t_ms", 0)
            .Add("line", line.lineNumber)
            .Add("reason", SkipReasonCode(line.reason))
            .Add("message", DescribeSkippedLine(line));
        // The field is present only for a repeated address, so a reader of the events must treat
        // it as optional.
        if (line.reason == SkipReason::Duplicate) {
            event.Add("earlier_line", line.earlierLine);
        }
        std::fprintf(out, "%s\n", event.Text().c_str());
    }
    // Output to a pipe is usually buffered in blocks; the flush lets a reader see these events
    // before the run's slow network work.
    std::fflush(out);
}

void TellSkippedLinesAtEnd(const std::vector<SkippedLine>& skipped, const std::string& name,
                           std::FILE* err) {
    if (skipped.empty()) {
        return;
    }
    // Keeps the closing message short for a badly broken list: 23 skipped lines give the first 20
    // numbers and then " and 3 more".
    constexpr std::size_t kMostNamed = 20;
    std::string lines;
    for (std::size_t i = 0; i < skipped.size() && i < kMostNamed; ++i) {
        lines += (i == 0 ? "" : ", ") + std::to_string(skipped[i].lineNumber);
    }
    if (skipped.size() > kMostNamed) {
        lines += " and " + std::to_string(skipped.size() - kMostNamed) + " more";
    }
    std::fprintf(err, "plinvar-cli: not every line of the device list %s gave a device: %s %s\n",
                 CleanOwnField(name).c_str(), skipped.size() == 1 ? "line" : "lines",
                 lines.c_str());
    std::fflush(err);
}

}  // namespace plinvar
