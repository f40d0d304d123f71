#include "cli/DeviceInput.h"

#include <algorithm>
#include <cctype>

#include "cli/CliTexts.h"
#include "devices/AccessTable.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"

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
        if (const auto accessString = access.Lookup(table.GetCellText(row, COLUMN_ADDRESS))) {
            const DeviceCredentials credentials = SplitAccessString(*accessString);
            shown.AddSecret(credentials.community);
            shown.AddSecret(credentials.password);
        }
    }
    if (table.GetDeviceCount() == 0) {
        std::fprintf(err, "plinvar-cli: %s (no devices in %s)\n", kMessageAddDevices, path.c_str());
        return false;
    }
    return true;
}

DeviceCredentials SplitAccessString(const std::string& accessString) {
    DeviceCredentials credentials;
    const std::size_t colon = accessString.find(':');
    credentials.community = accessString.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string rest = accessString.substr(colon + 1);
        const auto end = std::find_if(rest.begin(), rest.end(), [](char c) {
            return std::isspace(static_cast<unsigned char>(c)) != 0;
        });
        credentials.password.assign(rest.begin(), end);
    }
    return credentials;
}

}  // namespace plinvar
