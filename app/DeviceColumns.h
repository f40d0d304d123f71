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
    int widthPixels;  // the Progress column's is its least: it takes the spare width
    const char* tip;  // the header's tooltip: its full name
};
inline constexpr std::array<DeviceColumnInfo, kDeviceColumnCount> kDeviceColumns = {{
    {"IP address", 100, "IP address"},
    {"Description", 200, "Description"},
    {"Progress", 150, "Progress"},
    {"O", 50, "Old version"},
    {"N", 50, "New version"},
}};

// Shown by the view while the table has no rows.
inline constexpr const char* kEmptyTableText = "There are no items to show in this view.";

}  // namespace plinvar
