#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devices/Device.h"
#include "devices/DeviceAddress.h"
#include "platform/StopSignal.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/DeviceLocks.h"
#include "transfer/Upload.h"

namespace plinvar {

// What a run needs of the network, one object per run (it holds the run's echo probe).
// Every call returns promptly once `stop` is raised.
class DeviceServices {
public:
    virtual ~DeviceServices() = default;

    virtual std::optional<std::string> QueryFirmwareVersion(const DeviceAddress& address,
                                                            const std::string& community,
                                                            const StopSignal& stop) = 0;
    // The query with a local failure told apart from silence; services that cannot fail
    // locally need not override it.
    virtual VersionReading ReadFirmwareVersion(const DeviceAddress& address,
                                               const std::string& community,
                                               const StopSignal& stop) {
        return {QueryFirmwareVersion(address, community, stop), {}};
    }
    // The query as the device's credentials say: SNMPv3 for a user, else SNMPv2c with the
    // community. Services that speak SNMPv2c only need not override it.
    virtual VersionReading ReadFirmwareVersion(const DeviceAddress& address,
                                               const Credentials& credentials,
                                               const StopSignal& stop) {
        return ReadFirmwareVersion(address, credentials.community, stop);
    }
    // True when echo attempts can be made this run.
    virtual bool OpenEchoProbe() = 0;
    virtual bool EchoOnce(const DeviceAddress& address, const StopSignal& stop) = 0;
    virtual void CloseEchoProbe() = 0;
    // Writes the image to the device (see plinvar::Upload).
    virtual UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                                 std::string_view fileName, const UploadProgress& progress,
                                 const StopSignal& stop) = 0;
    // Holds the device on this machine for a turn (see DeviceLocks); services that reach no
    // real device grant every claim.
    virtual DeviceClaim ClaimDevice(const DeviceAddress& /*address*/, const StopSignal& /*stop*/) {
        return {};
    }
};

using DeviceServicesFactory = std::function<std::unique_ptr<DeviceServices>()>;

}  // namespace plinvar
