#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devsim/SimulatedDevice.h"
#include "devsim/SimulatorOptions.h"
#include "platform/EchoFilter.h"
#include "probes/UsmEngineCache.h"

namespace plinvar {

class StopSignal;

// All simulated devices, served by one poll loop on the calling thread.
class Simulator {
public:
    Simulator(const SimulatorOptions& options, EventSink sink);

    // Binds every device's ports and then writes the device list (when asked for), so a
    // list on disk means every device is listening. On failure `error` says why.
    bool Open(std::string& error);
    // Serves the devices until `stop` is raised; false when waiting itself failed.
    bool Run(const StopSignal& stop);

private:
    SimulatorOptions m_options;
    EventSink m_sink;
    std::vector<DeviceConfig> m_configs;
    UsmEngineCache m_keys;  // makes each SNMPv3 passphrase's key once for all devices
    EchoFilter m_echo;      // outlives the devices, which silence their addresses through it
    std::vector<std::unique_ptr<SimulatedDevice>> m_devices;
};

}  // namespace plinvar
