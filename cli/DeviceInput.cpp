#include "cli/DeviceInput.h"

#include "devices/AccessTable.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "run/RunTexts.h"

namespace plinvar {

bool LoadDevicesForCommand(const std::string& path, DeviceTable& table, AccessTable& access,
                           ShownText& shown, std::FILE* err) {
    const DeviceListReport report = LoadDeviceList(path, table, access);
    if (!report.opened) {
        std::fprintf(err, "plinvar-cli: cannot read the device list %s\n", path.c_str());
        return false;
    }
    for (const auto& skipped : report.skipped) {
        std::fprintf(err, "plinvar-cli: %s line %d skipped: %s\n", path.c_str(), skipped.lineNumber,
                     DescribeSkipReason(skipped.reason));
    }
    for (int row = 0; row < table.GetDeviceCount(); ++row) {
        const DeviceCredentials credentials =
            LookUpCredentials(access, table.GetCellText(row, COLUMN_ADDRESS));
        shown.AddSecret(credentials.community);
        shown.AddSecret(credentials.password);
    }
    if (table.GetDeviceCount() == 0) {
        std::fprintf(err, "plinvar-cli: %s (no devices in %s)\n", kMessageAddDevices, path.c_str());
        return false;
    }
    return true;
}

}  // namespace plinvar
