#pragma once

#include <array>

namespace plinvar {

// The five fixed columns of the device table.
enum DeviceColumn : int {
    COLUMN_ADDRESS = 0,
    COLUMN_DESCRIPTION = 1,
    COLUMN_PROGRESS = 2,
    COLUMN_OLD_VERSION = 3,
    COLUMN_NEW_VERSION = 4,
};
inline constexpr int kDeviceColumnCount = 5;

struct DeviceColumnInfo {
    const char* header;
    int widthPixels;
};
inline constexpr std::array<DeviceColumnInfo, kDeviceColumnCount> kDeviceColumns = {{
    {"IP address", 100},
    {"Description", 200},
    {"Progress", 150},
    {"O", 50},
    {"N", 50},
}};

// Shown by the view while the table has no rows.
inline constexpr const char* kEmptyTableText = "There are no items to show in this view.";

}  // namespace plinvar
