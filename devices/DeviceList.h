#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/CredentialsFile.h"
#include "devices/Device.h"

namespace plinvar {

class StopSignal;

// Far above any fleet's list (a million devices of 60 characters a line): a bound, so that a
// wrong file or an endless source (/dev/zero) gets a message instead of filling the memory.
inline constexpr std::size_t kLargestDeviceList = std::size_t{64} << 20;
// "more than 64 MiB, larger than any device list", for the messages of both front ends.
std::string LargerThanAnyListText();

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
    Duplicate,           // the address is already listed; this line's access string was still taken
    BadProfileName,      // "@" and then not a profile's name
    UnknownProfile,      // names a profile the credentials file does not hold
    ProfileWithoutFile,  // names a profile, and no credentials file is in use
};

const char* DescribeSkipReason(SkipReason reason);
// The reason's stable name for other programs ("address_not_ipv4", "duplicate").
const char* SkipReasonCode(SkipReason reason);

struct SkippedLine {
    int lineNumber;  // counted from 1
    SkipReason reason;
    int earlierLine = 0;  // for Duplicate: the line that gave the device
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

// A device list file as loaded: its devices in file order, each address once, and every line
// that gave no device (a repeated address too, whose credentials still apply to the device
// of the earlier line); comments and blank lines are not listed.
struct DeviceList {
    bool opened = false;
    std::string error;  // why the file could not be opened, in the system's words
    // The file's group or other users may read it, and with it every credential it holds (a
    // list whose every line names a credentials profile holds none: never set then).
    bool readableByOthers = false;
    std::vector<Device> devices;
    std::vector<SkippedLine> skipped;
    std::vector<WarnedLine> warnings;
};

enum class LineKind { Ignored, Device, Skipped };

struct ParsedLine {
    LineKind kind = LineKind::Ignored;
    Device device;                       // for Device
    SkipReason skipReason{};             // for Skipped
    std::optional<LineWarning> warning;  // for Device
};

// Reads one line (without its line feed; a trailing carriage return is dropped). Ignored are
// comments ("#" first) and blank lines (nothing or white space only). A line
// address:description:@name gives a device whose credentials name the profile (see
// CredentialsFile); they are filled in when the list is loaded.
ParsedLine ParseDeviceLine(std::string_view line);

// Loads a whole device list file. A UTF-8 byte-order mark at the start of the file is not
// part of the first line. A file that cannot be opened or read, or that is larger than
// kLargestDeviceList, gives no device (`error` says why), and so does anything but a regular
// file (a FIFO, a device, a folder), refused at once: a list from a pipe is read by whoever
// holds the pipe and handed to ParseDeviceList. So does a load that `stop` (may be null)
// ends. Lines that name a profile take its credentials from `profiles`; without them, such
// lines are skipped.
DeviceList LoadDeviceList(const std::string& path, const CredentialProfiles* profiles = nullptr,
                          const StopSignal* stop = nullptr);

// The same for a list already in memory (read from standard input, say), which is never
// written to a file: it holds credentials. A raised `stop` ends the parse with no device.
DeviceList ParseDeviceList(const std::string& text, const CredentialProfiles* profiles = nullptr,
                           const StopSignal* stop = nullptr);

}  // namespace plinvar
