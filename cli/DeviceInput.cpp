#include "cli/DeviceInput.h"

#include "cli/CliTexts.h"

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
            std::fprintf(err, "plinvar-cli: %s line %d: warning: %s\n", path.c_str(),
                         warned->lineNumber, DescribeLineWarning(warned->warning));
            ++warned;
            continue;
        }
        std::fprintf(err, "plinvar-cli: %s line %d%s %s\n", path.c_str(), skipped->lineNumber,
                     skipped->reason == SkipReason::Duplicate ? ":" : " skipped:",
                     DescribeSkippedLine(*skipped).c_str());
        ++skipped;
    }
}

}  // namespace

std::optional<std::vector<Device>> LoadDevicesForCommand(const std::string& path,
                                                         const std::optional<std::string>& text,
                                                         const std::string& name,
                                                         CredentialMask& shown, std::FILE* err,
                                                         std::vector<SkippedLine>* skipped) {
    DeviceList list = text ? ParseDeviceList(*text) : LoadDeviceList(path);
    if (!list.opened) {
        std::fprintf(err, "plinvar-cli: cannot read the device list %s: %s\n",
                     CleanOwnField(name).c_str(), list.error.c_str());
        return std::nullopt;
    }
    if (list.readableByOthers) {
        // As ssh does for a key: the list holds every device's credentials in clear text.
        std::fprintf(err,
                     "plinvar-cli: warning: the device list %s can be read by other users and "
                     "holds credentials: chmod 600 %s\n",
                     CleanOwnField(name).c_str(), CleanOwnField(name).c_str());
    }
    PrintLineReports(list, CleanOwnField(name), err);
    if (skipped != nullptr) {
        *skipped = list.skipped;
    }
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
