#include "devsim/SimulatorOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "PlinvarVersion.h"
#include "platform/CommandLine.h"
#include "platform/DeviceAddress.h"

namespace plinvar {

namespace {

// A whole number for an int field; devsim's bounds all fit an int.
bool ParseInt(const std::string& text, int low, int high, int& value) {
    const std::optional<long> parsed = ParseWholeNumber(text, low, high);
    if (!parsed) {
        return false;
    }
    value = static_cast<int>(*parsed);
    return true;
}

bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value) {
    double seconds = 0;
    std::size_t used = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    if (used != text.size() || !std::isfinite(seconds) || seconds < 0 || seconds > 3600) {
        return false;
    }
    value = std::chrono::milliseconds(std::lround(seconds * 1000));
    return true;
}

std::optional<DeviceFault> ParseFaultKind(const std::string& kind) {
    if (kind == "wrong-password") {
        return DeviceFault::WrongPassword;
    }
    if (kind == "no-answer") {
        return DeviceFault::NoAnswer;
    }
    if (kind == "error-mid-data") {
        return DeviceFault::ErrorMidData;
    }
    if (kind == "never-back") {
        return DeviceFault::NeverBack;
    }
    if (kind == "never-applies") {
        return DeviceFault::NeverApplies;
    }
    if (kind == "late-reboot") {
        return DeviceFault::LateReboot;
    }
    return std::nullopt;
}

bool IsLoopback(std::uint32_t hostOrder) {
    return (hostOrder >> 24) == 127;
}

}  // namespace

const char* SimulatorUsage() {
    return "usage: plinvar-devsim --count N [--first 127.0.0.20] [--list FILE]\n"
           "         [--tftp-port P] [--snmp-port P] [--restart-seconds S] [--store DIR]\n"
           "         [--fault INDEX:KIND ...] [--no-options]\n"
           "       plinvar-devsim --help | --version\n"
           "  N: 1 to 1000 devices on consecutive addresses from --first, all in 127.0.0.0/8\n"
           "  KIND: wrong-password, no-answer, error-mid-data, never-back, never-applies,\n"
           "        late-reboot:SECONDS (INDEX from 0)\n"
           "--no-options: the devices ignore TFTP options (blksize, windowsize, tsize) in\n"
           "  write requests and answer as plain TFTP servers do.\n"
           "ICMP echo: the kernel answers for the devices. While a device restarts (and for\n"
           "  good after never-back) echo requests to it are dropped, as a real device goes\n"
           "  silent, by an nftables table of this process's own (table ip plinvar-devsim-PID,\n"
           "  deleted by the kernel when the process ends). That needs root or cap_net_admin;\n"
           "  without it, restarting devices answer echo and a line at start says so.\n"
           "The device list is written once every device listens; runs until SIGINT/SIGTERM.\n"
           "Options also take their value as --name=value.\n";
}

std::string SimulatorUsageError(const std::string& reason) {
    return UsageErrorText("plinvar-devsim", reason);
}

std::string SimulatorVersionText() {
    return VersionLineText("plinvar-devsim", kVersionText);
}

ParsedOptions ParseSimulatorOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    SimulatorOptions options;
    options.first.s_addr = htonl(0x7f000014);  // 127.0.0.20
    std::vector<std::pair<int, FaultSetting>> faults;
    bool haveCount = false;

    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };
    static const std::vector<std::string> valued = {
        "--count",     "--first",           "--list", "--store", "--tftp-port",
        "--snmp-port", "--restart-seconds", "--fault"};
    CommandLineReader reader(args);
    while (reader.Next()) {
        const std::string& name = reader.Name();
        const bool flag =
            name == "--help" || name == "-h" || name == "--version" || name == "--no-options";
        if (flag && reader.HasAttachedValue()) {
            return fail(name + " takes no value");
        }
        if (name == "--help" || name == "-h") {
            result.help = true;
            return result;
        }
        if (name == "--version") {
            result.version = true;
            return result;
        }
        if (name == "--no-options") {
            options.tftpOptions = false;
            continue;
        }
        if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
            return fail(name.rfind("-", 0) == 0 ? "unknown option " + name
                                                : "unknown argument " + name);
        }
        const std::optional<std::string> taken = reader.TakeValue();
        if (!taken) {
            return fail(name + " needs a value");
        }
        const std::string& value = *taken;
        if (name == "--count") {
            if (!ParseInt(value, 1, kMaxSimulatedDevices, options.count)) {
                return fail("--count takes a number from 1 to " +
                            std::to_string(kMaxSimulatedDevices));
            }
            haveCount = true;
        } else if (name == "--first") {
            const auto first = ParseDeviceAddress(value);
            if (!first) {
                return fail("--first takes an IPv4 address, not " + value);
            }
            options.first.s_addr = htonl(first->value);
        } else if (name == "--list") {
            options.listPath = value;
        } else if (name == "--store") {
            options.storeDir = value;
        } else if (name == "--tftp-port") {
            if (!ParseInt(value, 1, 65535, options.tftpPort)) {
                return fail("--tftp-port takes a port from 1 to 65535");
            }
        } else if (name == "--snmp-port") {
            if (!ParseInt(value, 1, 65535, options.snmpPort)) {
                return fail("--snmp-port takes a port from 1 to 65535");
            }
        } else if (name == "--restart-seconds") {
            if (!ParseSeconds(value, options.timings.restart)) {
                return fail("--restart-seconds takes seconds from 0 to 3600, e.g. 0.2");
            }
        } else if (name == "--fault") {
            // INDEX:KIND, and for late-reboot INDEX:late-reboot:SECONDS.
            const auto colon = value.find(':');
            const auto second = colon == std::string::npos ? colon : value.find(':', colon + 1);
            int index = 0;
            const auto kind = colon == std::string::npos
                                  ? std::nullopt
                                  : ParseFaultKind(value.substr(colon + 1, second - colon - 1));
            FaultSetting setting;
            const bool timed = kind == DeviceFault::LateReboot;
            if (colon == std::string::npos ||
                !ParseInt(value.substr(0, colon), 0, kMaxSimulatedDevices - 1, index) || !kind ||
                timed != (second != std::string::npos) ||
                (timed && !ParseSeconds(value.substr(second + 1), setting.after))) {
                return fail(
                    "--fault takes INDEX:KIND with KIND one of wrong-password, no-answer, "
                    "error-mid-data, never-back, never-applies, late-reboot:SECONDS; not " +
                    value);
            }
            setting.kind = *kind;
            faults.emplace_back(index, setting);
        }
    }
    if (!haveCount) {
        return fail("--count is required");
    }
    if (options.tftpPort == options.snmpPort) {
        return fail("--tftp-port and --snmp-port must differ");
    }
    for (const auto& [index, kind] : faults) {
        if (index >= options.count) {
            return fail("--fault names device " + std::to_string(index) + " but there are only " +
                        std::to_string(options.count) + " (counted from 0)");
        }
        options.faults[index] = kind;
    }
    const std::uint32_t first = ntohl(options.first.s_addr);
    const std::uint64_t last = std::uint64_t{first} + static_cast<std::uint64_t>(options.count) - 1;
    if (!IsLoopback(first) || last > 0x7fffffffu || !IsLoopback(static_cast<std::uint32_t>(last))) {
        return fail(
            "devices must stay on loopback addresses 127.0.0.0/8, so their traffic never "
            "leaves this machine");
    }
    result.options = options;
    return result;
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
