#pragma once

#include <array>

#include "devices/DeviceTable.h"

namespace plinvar {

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
