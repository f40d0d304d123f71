/*
 * Turns the command line of plinvar-devsim into checked options, and those options into one
 * configuration per device and the text of the device list. One static option table drives both
 * parsing and the help text: its small functions write single values into a SimulatorOptions, and
 * CheckOptionsTogether then judges the combinations. MakeDeviceConfigs repeats none of these
 * checks, so it relies on options that have passed ParseSimulatorOptions. FormatDeviceList works
 * from the finished configurations, which keeps the list in step with the addresses and
 * credentials the devices get. Addresses are stored in network byte order and converted to host
 * order for arithmetic and range checks.
 */
#include "devsim/SimulatorOptions.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <span>

#include "PlinvarVersion.h"
#include "cmdline/OptionTable.h"
#include "devices/DeviceAddress.h"

namespace plinvar {

namespace {

// Bounds both --restart-seconds and the delay of late-reboot. It also keeps the conversion to
// milliseconds at 3,600,000 or less, which fits a 32-bit long.
constexpr long kLongestSeconds = 3600;

// Seconds with a fraction, such as 0.2: a simulated restart can be shorter than a second.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value) {
    double seconds = 0;
    std::size_t used = 0;
    // std::stod throws both for text without a number, the empty text included, and for one out of
    // double's range; either way the option is refused.
    try {
        seconds = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    // std::stod stops at the first character it cannot use, so comparing `used` with the length
    // refuses "0.2s". It also accepts "nan", which would pass both range comparisons because each
    // is false for it; isfinite catches that.
    if (used != text.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kLongestSeconds) {
        return false;
    }
    // Rounds to the nearest millisecond: 0.2 becomes 200, and 0.0004 becomes 0. `value` is written
    // only here, so a refused text leaves the caller's setting as it was.
    value = std::chrono::milliseconds(std::lround(seconds * 1000));
    return true;
}

// The table of these is read by ParseFaultKind and by FaultWants, so a kind added there is both
// accepted and listed in the help.
struct FaultName {
    const char* name;
    DeviceFault kind;
};

// late-reboot also takes the seconds the old version runs on: INDEX:late-reboot:SECONDS.
constexpr FaultName kFaultNames[] = {
    {"wrong-password", DeviceFault::WrongPassword}, {"no-answer", DeviceFault::NoAnswer},
    {"error-mid-data", DeviceFault::ErrorMidData},  {"never-back", DeviceFault::NeverBack},
    {"never-applies", DeviceFault::NeverApplies},   {"late-reboot", DeviceFault::LateReboot},
};

std::optional<DeviceFault> ParseFaultKind(const std::string& name) {
    for (const FaultName& fault : kFaultNames) {
        if (name == fault.name) {
            return fault.kind;
        }
    }
    return std::nullopt;
}

// INDEX:KIND, and for late-reboot INDEX:late-reboot:SECONDS. The index is checked against
// --count once the whole command line is read.
bool AcceptFault(SimulatorOptions& options, const std::string& value) {
    const auto colon = value.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const auto second = value.find(':', colon + 1);
    const auto index = ParseWholeNumber(value.substr(0, colon), 0, kMaxSimulatedDevices - 1);
    // Without a second colon, `second` is npos and the count is huge, which substr cuts to the end
    // of the text. For "3:late-reboot:5" the colons are at 1 and 13, so 11 characters are taken:
    // "late-reboot".
    const auto kind = ParseFaultKind(value.substr(colon + 1, second - colon - 1));
    FaultSetting setting;
    const bool timed = kind == DeviceFault::LateReboot;
    // Seconds must be present for late-reboot and absent for every other kind, hence the
    // comparison of two booleans. It comes before ParseSeconds because substr(second + 1) is
    // meaningful only once a second colon is known to exist. "2:late-reboot:" is refused through
    // its empty seconds.
    if (!index || !kind || timed != (second != std::string::npos) ||
        (timed && !ParseSeconds(value.substr(second + 1), setting.after))) {
        return false;
    }
    setting.kind = *kind;
    // A later --fault for the same index replaces the earlier one, so a device has at most one
    // fault.
    options.faults[static_cast<int>(*index)] = setting;
    return true;
}

// What --fault takes, built from the fault names.
const std::string& FaultWants() {
    static const std::string text = [] {
        std::string wants = "INDEX:KIND with KIND one of ";
        for (const FaultName& fault : kFaultNames) {
            wants.append(fault.name)
                .append(fault.kind == DeviceFault::LateReboot ? ":SECONDS" : "");
            // The loop variable is a reference into the array, so its address tells whether this
            // is the last entry, which gets no comma after it.
            wants.append(&fault == std::end(kFaultNames) - 1 ? "" : ", ");
        }
        return wants;
    }();
    return text;
}

const std::string& RestartWants() {
    static const std::string text =
        "seconds from 0 to " + std::to_string(kLongestSeconds) + ", such as 0.2";
    return text;
}

bool IsLoopback(std::uint32_t hostOrder) {
    return (hostOrder >> 24) == 127;
}

using SimulatorOption = Option<SimulatorOptions>;

// Every option of plinvar-devsim, once.
const std::vector<SimulatorOption>& Table() {
    // Static because the spans made from it in SimulatorUsage and ParseSimulatorOptions do not own
    // their elements.
    static const std::vector<SimulatorOption> options = {
        {.name = "--count",
         .valueName = "N",
         .kind = OptionKind::WholeNumber,
         .low = 1,
         .high = kMaxSimulatedDevices,
         .help = "serve N devices ({range}), on consecutive addresses",
         .set = [](SimulatorOptions& o,
                   const OptionValue& v) { o.count = static_cast<int>(v.number); }},
        {.name = "--first",
         .valueName = "ADDRESS",
         .kind = OptionKind::Custom,
         .wants = "an IPv4 address",
         .help = "the first device's address (default 127.0.0.20); every device stays in "
                 "127.0.0.0/8",
         .accept =
             [](SimulatorOptions& o, const std::string& value) {
                 // Only the form of the address is judged here. Whether the whole range stays on
                 // loopback depends on --count too, which may come later on the command line.
                 const auto first = ParseDeviceAddress(value);
                 if (first) {
                     o.first.s_addr = htonl(first->value);
                 }
                 return first.has_value();
             }},
        {.name = "--list",
         .valueName = "FILE",
         .kind = OptionKind::Text,
         .wants = "a file name",
         .help = "write the device list there once every device listens",
         .set = [](SimulatorOptions& o, const OptionValue& v) { o.listPath = v.text; }},
        {.name = "--tftp-port",
         .valueName = "P",
         .kind = OptionKind::WholeNumber,
         .low = 1,
         .high = 65535,
         .help = "the devices' TFTP port ({range}; default 69)",
         .set = [](SimulatorOptions& o,
                   const OptionValue& v) { o.tftpPort = static_cast<int>(v.number); }},
        {.name = "--snmp-port",
         .valueName = "P",
         .kind = OptionKind::WholeNumber,
         .low = 1,
         .high = 65535,
         .help = "the devices' SNMP port ({range}; default 161)",
         .set = [](SimulatorOptions& o,
                   const OptionValue& v) { o.snmpPort = static_cast<int>(v.number); }},
        {.name = "--restart-seconds",
         .valueName = "S",
         .kind = OptionKind::Custom,
         .wants = RestartWants(),
         .help = "how long a device restarts after an upload ({range}; default 3)",
         .accept = [](SimulatorOptions& o,
                      const std::string& value) { return ParseSeconds(value, o.timings.restart); }},
        {.name = "--store",
         .valueName = "DIR",
         .kind = OptionKind::Text,
         .wants = "a folder name",
         .help = "keep each device's received image in DIR, named after its address",
         .set = [](SimulatorOptions& o, const OptionValue& v) { o.storeDir = v.text; }},
        {.name = "--fault",
         .valueName = "INDEX:KIND",
         .kind = OptionKind::Custom,
         .wants = FaultWants(),
         .help = "make a device misbehave, once per --fault: {range}; INDEX from 0",
         .accept = AcceptFault},
        {.name = "--no-options",
         .help = "the devices ignore TFTP options (blksize, windowsize, tsize) in write "
                 "requests and answer as plain TFTP servers do",
         .set = [](SimulatorOptions& o, const OptionValue&) { o.tftpOptions = false; }},
        {.name = "--help", .help = "this text"},
        {.name = "--version", .help = "the program's version"},
    };
    return options;
}

}  // namespace

const char* SimulatorUsage() {
    // The returned pointer points into this string, so it has to be static to outlive the call.
    static const std::string usage =
        "usage: plinvar-devsim --count N [options]\n"
        "       plinvar-devsim --help | --version\n" +
        OptionsUsage(std::span<const SimulatorOption>(Table()), 0) +
        "ICMP echo: the kernel answers for the devices. While a device restarts (and for\n"
        "  good after never-back) echo requests to it are dropped, as a real device goes\n"
        "  silent, by an nftables table of this process's own (table ip\n"
        "  plinvar-devsim-PID, deleted by the kernel when the process ends). That needs\n"
        "  root or cap_net_admin; without it, restarting devices answer echo and a line\n"
        "  at start says so.\n"
        "Devices and their traffic stay on this machine. Runs until SIGINT or SIGTERM.\n"
        "Options with a value also take it as --name=value.\n";
    return usage.c_str();
}

std::string SimulatorUsageError(const std::string& reason) {
    return UsageErrorText("plinvar-devsim", reason);
}

std::string SimulatorVersionText() {
    return VersionLineText("plinvar-devsim", kVersionText);
}

namespace {

// Why options that each read well do not go together; empty when they do.
std::string CheckOptionsTogether(const OptionReading<SimulatorOptions>& reading,
                                 const SimulatorOptions& options) {
    if (!reading.Gave("--count")) {
        return "--count is required";
    }
    if (options.tftpPort == options.snmpPort) {
        return "--tftp-port and --snmp-port must differ";
    }
    // The map is sorted by index, so lower_bound finds the smallest index that is too high. With
    // --count 3 and faults for 1 and 5 it finds 5, while index 2 would still pass.
    if (const auto last = options.faults.lower_bound(options.count); last != options.faults.end()) {
        return "--fault names device " + std::to_string(last->first) + " but there are only " +
               std::to_string(options.count) + " (counted from 0)";
    }
    const std::uint32_t first = ntohl(options.first.s_addr);
    const std::uint64_t last = std::uint64_t{first} + static_cast<std::uint64_t>(options.count) - 1;
    if (!IsLoopback(first) || last > 0x7fffffffu || !IsLoopback(static_cast<std::uint32_t>(last))) {
        return "devices must stay on loopback addresses 127.0.0.0/8, so their traffic never "
               "leaves this machine";
    }
    return {};
}

}  // namespace

ParsedCommandLine<SimulatorOptions> ParseSimulatorOptions(const std::vector<std::string>& args) {
    SimulatorOptions options;
    // Set before parsing, so that --first overrides it.
    options.first.s_addr = htonl(0x7f000014);  // 127.0.0.20
    return ParseCommandLine(std::span<const SimulatorOption>(Table()), args, options,
                            CheckOptionsTogether);
}

std::vector<DeviceConfig> MakeDeviceConfigs(const SimulatorOptions& options) {
    std::vector<DeviceConfig> devices;
    for (int i = 0; i < options.count; ++i) {
        DeviceConfig device;
        device.index = i;
        device.address.s_addr = htonl(ntohl(options.first.s_addr) + static_cast<std::uint32_t>(i));
        device.description = "simulated device " + std::to_string(i);
        device.community = "public" + std::to_string(i);
        device.password = "secret" + std::to_string(i);
        device.version = "1.0." + std::to_string(i);
        device.takesOptions = options.tftpOptions;
        if (const auto fault = options.faults.find(i); fault != options.faults.end()) {
            device.fault = fault->second.kind;
            // Zero for every kind but late-reboot, since AcceptFault fills `after` for that one
            // alone.
            device.lateReboot = fault->second.after;
        }
        devices.push_back(device);
    }
    return devices;
}

std::string FormatDeviceList(const std::vector<DeviceConfig>& devices) {
    std::string text = "# address:description:community:password (plinvar-devsim)\n";
    for (const auto& device : devices) {
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &device.address, address, sizeof address);
        text += std::string(address) + ":" + device.description + ":" + device.community + ":" +
                device.password + "\n";
    }
    return text;
}

}  // namespace plinvar
