#pragma once

#include <netinet/in.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/OptionTable.h"
#include "devsim/SimulatedDevice.h"

namespace plinvar {

// One process serves them all: two sockets per device, a third during an upload.
inline constexpr int kMaxSimulatedDevices = 1000;

struct FaultSetting {
    DeviceFault kind = DeviceFault::None;
    std::chrono::milliseconds after{0};  // late-reboot: how long the old version runs on
};

struct SimulatorOptions {
    int count = 0;
    in_addr first{};  // set by ParseSimulatorOptions; 127.0.0.20 unless given
    std::string listPath;
    int tftpPort = 69;
    int snmpPort = 161;
    DeviceTimings timings;
    std::string storeDir;
    std::map<int, FaultSetting> faults;  // by device index, counted from 0
    bool tftpOptions = true;             // false: every device ignores TFTP options
};

// The command line after the program name, values as "--name value" or "--name=value".
// Refuses any address outside 127.0.0.0/8: the simulated devices and all their traffic stay
// on this machine.
ParsedCommandLine<SimulatorOptions> ParseSimulatorOptions(const std::vector<std::string>& args);
// What --help prints, made from the option table.
const char* SimulatorUsage();
// A refused command line on standard error: the reason and a pointer to --help.
std::string SimulatorUsageError(const std::string& reason);
// What --version prints.
std::string SimulatorVersionText();

// The devices the options describe: consecutive addresses from `first`, each with its own
// community and password.
std::vector<DeviceConfig> MakeDeviceConfigs(const SimulatorOptions& options);

// The device list that matches them, one "address:description:community:password" line per
// device after a comment line.
std::string FormatDeviceList(const std::vector<DeviceConfig>& devices);

}  // namespace plinvar
