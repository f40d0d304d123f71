#pragma once

#include "probes/EchoProbe.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/DeviceServices.h"
#include "transfer/UploadSession.h"

namespace plinvar {

// Where and how a run reaches real devices. The defaults are the protocols' own ports and
// waits; other ports are for labs and tests.
struct NetworkSettings {
    VersionQuerySettings query;
    UploadTiming upload;
};

// The run's services over the network: SNMP, ICMP echo and TFTP.
class NetworkDeviceServices final : public DeviceServices {
public:
    explicit NetworkDeviceServices(NetworkSettings settings) : m_settings(settings) {}

    std::optional<std::string> QueryFirmwareVersion(const std::string& address,
                                                    const std::string& community,
                                                    const StopSignal& stop) override;
    bool OpenEchoProbe() override;
    bool EchoOnce(const std::string& address, const StopSignal& stop) override;
    void CloseEchoProbe() override;
    std::int32_t Upload(UploadSession& session, const std::string& address,
                        const std::string& fileName) override;

private:
    NetworkSettings m_settings;
    EchoProbe m_echo;
};

DeviceServicesFactory MakeNetworkServices(NetworkSettings settings = {});

}  // namespace plinvar
