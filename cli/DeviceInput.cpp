#include "cli/DeviceInput.h"

#include "cli/CliTexts.h"
#include "cli/Warnings.h"
#include "platform/StopSignal.h"

namespace plinvar {

namespace {

// Skipped lines and warnings in the order of their lines. A repeated address gave no row but
// its credentials are used, so it is not called skipped.
void PrintLineReports(const DeviceList& report, const std::string& path, std::FILE* err) {
    auto skipped = report.skipped.begin();
    auto warned = report.warnings.begin();
    while (skipped != report.skipped.end() || warned != report.warnings.end()) {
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

std::optional<std::vector<Device>> LoadDevicesForCommand(const std::string& path,
                                                         const std::optional<std::string>& text,
                                                         const std::string& name,
                                                         CredentialMask& shown, std::FILE* err,
                                                         const StopSignal* stop) {
    DeviceList list = text ? ParseDeviceList(*text) : LoadDeviceList(path, stop);
    if (stop != nullptr && stop->IsRaised()) {
        return std::nullopt;
    }
    if (!list.opened) {
        std::fprintf(err, "plinvar-cli: cannot read the device list %s: %s\n",
                     CleanOwnField(name).c_str(), list.error.c_str());
        return std::nullopt;
    }
    if (list.readableByOthers) {
        // As ssh does for a key: the list holds every device's credentials in clear text.
        Warn(err, "warning: the device list " + CleanOwnField(name) +
                      " can be read by other users and holds credentials: chmod 600 " +
                      CleanOwnField(name));
    }
    PrintLineReports(list, CleanOwnField(name), err);
    for (const Device& device : list.devices) {
        shown.AddSecret(device.credentials.community);
        shown.AddSecret(device.credentials.password);
    }
    if (list.devices.empty()) {
        std::fprintf(err, "plinvar-cli: no devices to upgrade in %s\n",
                     CleanOwnField(name).c_str());
        return std::nullopt;
    }
    return std::move(list.devices);
}

}  // namespace plinvar
