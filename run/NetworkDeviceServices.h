#pragma once

#include "probes/EchoProbe.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/DeviceServices.h"

namespace plinvar {

// Where and how a run reaches real devices. The defaults are the protocols' own ports and
// waits; other ports are for labs and tests. The TFTP options are the run's (RunPolicy), not
// the network's: `upload.options` is set from them for each upload.
struct NetworkSettings {
    VersionQuerySettings query;
    UploadTiming upload;
};

// The run's services over the network: SNMP, ICMP echo and TFTP.
class NetworkDeviceServices final : public DeviceServices {
public:
    explicit NetworkDeviceServices(NetworkSettings settings) : m_settings(settings) {}

    VersionReading ReadFirmwareVersion(const DeviceAddress& address, const Credentials& credentials,
                                       const StopSignal& stop) override;
    VersionReading ReadVersionAndModel(const DeviceAddress& address, const Credentials& credentials,
                                       const StopSignal& stop) override;
    VersionQuerySettings QuerySettings() const override { return m_settings.query; }
    bool OpenEchoProbe() override;
    bool EchoOnce(const DeviceAddress& address, const StopSignal& stop) override;
    void CloseEchoProbe() override;
    UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                         std::string_view fileName, const TransferOptions& options,
                         const UploadProgress& progress, const StopSignal& stop) override;
    DeviceClaim ClaimDevice(const DeviceAddress& address, const StopSignal& stop) override;

private:
    NetworkSettings m_settings;
    EchoProbe m_echo;
};

DeviceServicesFactory MakeNetworkServices(NetworkSettings settings = {});

// How the version query asks a device with these credentials.
SnmpCredentials SnmpCredentialsFor(const Credentials& credentials);

}  // namespace plinvar
