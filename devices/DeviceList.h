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
inline constexpr std::size_t kMaxRemainderLength = 1023;  // everything after the first ":"
inline constexpr std::size_t kMaxAccessStringLength = 511;

// Why a line of the device list gives no row.
enum class SkipReason {
    TooFewColons,   // fewer than the three ":" of address:description:community:password
    TooManyColons,  // more than three, as in an IPv6 address
    EmptyAddress,
    AddressWithSpace,
    AddressLeadingZero,
    AddressNumberTooLarge,
    AddressNotIPv4,
    RemainderTooLong,
    AccessStringTooLong,
    Duplicate,  // the address is already listed; this line's access string was still taken
};

const char* DescribeSkipReason(SkipReason reason);

struct SkippedLine {
    int lineNumber;  // counted from 1
    SkipReason reason;
    int earlierLine =
        0;  // for Duplicate: the line that gave the row; 0 when it was in the table before
};

// The reason with what only the line knows: for a repeated address, the earlier line.
std::string DescribeSkippedLine(const SkippedLine& line);

// Something the operator should know about a line that still gave its device.
enum class LineWarning {
    TextAfterPassword,  // the password ended at white space and text followed
};

const char* DescribeLineWarning(LineWarning warning);

struct WarnedLine {
    int lineNumber;  // counted from 1
    LineWarning warning;
};

// What LoadDeviceList did, so a front end can tell the operator. Every line that gives no
// row is in `skipped` (a repeated address too, whose credentials still apply); comments and
// blank lines are not listed.
struct DeviceListReport {
    bool opened = false;
    int rowsAdded = 0;
    std::vector<SkippedLine> skipped;
    std::vector<WarnedLine> warnings;
};

// One device line taken apart.
struct DeviceLine {
    std::string address;  // canonical, as ParseDeviceAddress accepts it
    std::string description;
    std::string accessString;
};

enum class LineKind { Ignored, Device, Skipped };

struct ParsedLine {
    LineKind kind = LineKind::Ignored;
    DeviceLine device;                   // for Device
    SkipReason skipReason{};             // for Skipped
    std::optional<LineWarning> warning;  // for Device
};

// Reads one line (without its line feed; a trailing carriage return is dropped). Ignored are
// comments ("#" first) and blank lines (nothing or white space only).
ParsedLine ParseDeviceLine(std::string_view line);

// Appends one row per new device of the file to the table and sets every device line's
// access string in the access table. A UTF-8 byte-order mark at the start of the file is
// not part of the first line. A file that cannot be opened adds nothing.
DeviceListReport LoadDeviceList(const std::string& path, DeviceTable& table, AccessTable& access);

// The operator's choice of a device list file: none for a cancelled dialog, which changes
// nothing. Otherwise stores the path, empties the table and loads the file.
std::optional<DeviceListReport> ChooseDeviceList(const std::optional<std::string>& chosenPath,
                                                 SharedPath& deviceListPath, DeviceTable& table,
                                                 AccessTable& access);

}  // namespace plinvar
