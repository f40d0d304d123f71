#include "cli/DeviceInput.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "cli/CliTexts.h"
#include "devices/AccessTable.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "platform/UniqueFd.h"

namespace plinvar {

namespace {

// Skipped lines and warnings in the order of their lines. A repeated address gave no row but
// its credentials are used, so it is not called skipped.
void PrintLineReports(const DeviceListReport& report, const std::string& path, std::FILE* err) {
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

bool LoadDevicesForCommand(const std::string& path, const std::string& name, DeviceTable& table,
                           AccessTable& access, CredentialMask& shown, std::FILE* err) {
    const DeviceListReport report = LoadDeviceList(path, table, access);
    if (!report.opened) {
        // The loader says only that it could not; the system says why.
        const UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::fprintf(err, "plinvar-cli: cannot read the device list %s: %s\n",
                     CleanOwnField(name).c_str(),
                     probe.IsValid() ? "not a readable file" : std::strerror(errno));
        return false;
    }
    PrintLineReports(report, CleanOwnField(name), err);
    for (int row = 0; row < table.GetDeviceCount(); ++row) {
        const DeviceCredentials credentials =
            LookUpCredentials(access, table.GetCellText(row, COLUMN_ADDRESS));
        shown.AddSecret(credentials.community);
        shown.AddSecret(credentials.password);
    }
    if (table.GetDeviceCount() == 0) {
        std::fprintf(err, "plinvar-cli: no devices to upgrade in %s\n",
                     CleanOwnField(name).c_str());
        return false;
    }
    return true;
}

}  // namespace plinvar
