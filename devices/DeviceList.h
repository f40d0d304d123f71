#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/SharedPath.h"

namespace plinvar {

class AccessTable;
class DeviceTable;

// Room the device list format reserves for each field, in characters.
inline constexpr std::size_t kMaxAddressLength = 51;
inline constexpr std::size_t kMaxRemainderLength = 1023;  // everything after the first ":"
inline constexpr std::size_t kMaxAccessStringLength = 511;

enum class SkipReason {
    AddressTooLong,
    RemainderTooLong,
    AccessStringTooLong,
    EmptyAddress,
    Duplicate,  // the address is already in the table; its access string was still taken
};

const char* DescribeSkipReason(SkipReason reason);

struct SkippedLine {
    int lineNumber;  // counted from 1
    SkipReason reason;
};

// What LoadDeviceList did, so a front end can tell the operator. Comments, empty lines and
// lines without exactly three ":" are ignored as the format says and are not listed.
struct DeviceListReport {
    bool opened = false;
    int rowsAdded = 0;
    std::vector<SkippedLine> skipped;
};

// One device line taken apart.
struct DeviceLine {
    std::string address;
    std::string description;
    std::string accessString;
};

enum class LineKind { Ignored, Device, Skipped };

struct ParsedLine {
    LineKind kind = LineKind::Ignored;
    DeviceLine device;        // for Device
    SkipReason skipReason{};  // for Skipped
};

// Reads one line (without its line feed; a trailing carriage return is dropped).
ParsedLine ParseDeviceLine(std::string_view line);

// Appends one row per new device of the file to the table and sets every device line's
// access string in the access table. A file that cannot be opened adds nothing.
DeviceListReport LoadDeviceList(const std::string& path, DeviceTable& table, AccessTable& access);

// The operator's choice of a device list file: none for a cancelled dialog, which changes
// nothing. Otherwise stores the path, empties the table and loads the file.
std::optional<DeviceListReport> ChooseDeviceList(const std::optional<std::string>& chosenPath,
                                                 SharedPath& deviceListPath, DeviceTable& table,
                                                 AccessTable& access);

}  // namespace plinvar
