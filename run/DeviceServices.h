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

    // The device's firmware version as its credentials say (SNMPv3 for a user, else SNMPv2c
    // with the community), with a local failure and a refusal of the credentials told apart
    // from the device's silence.
    virtual VersionReading ReadFirmwareVersion(const DeviceAddress& address,
                                               const Credentials& credentials,
                                               const StopSignal& stop) = 0;
    // The query above that also asks the device's model in the same request (its answer's
    // `model`). Services that know no model need not override it: they read none.
    virtual VersionReading ReadVersionAndModel(const DeviceAddress& address,
                                               const Credentials& credentials,
                                               const StopSignal& stop) {
        return ReadFirmwareVersion(address, credentials, stop);
    }
    // How its version queries wait and resend: a turn is planned with them.
    virtual VersionQuerySettings QuerySettings() const { return {}; }
    // True when echo attempts can be made this run.
    virtual bool OpenEchoProbe() = 0;
    virtual bool EchoOnce(const DeviceAddress& address, const StopSignal& stop) = 0;
    virtual void CloseEchoProbe() = 0;
    // Writes the image to the device (see plinvar::Upload), asking for the run's TFTP options.
    virtual UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                                 std::string_view fileName, const TransferOptions& options,
                                 const UploadProgress& progress, const StopSignal& stop) = 0;
    // Holds the device on this machine for a turn (see DeviceLocks); services that reach no
    // real device grant every claim.
    virtual DeviceClaim ClaimDevice(const DeviceAddress& /*address*/, const StopSignal& /*stop*/) {
        return {};
    }
};

using DeviceServicesFactory = std::function<std::unique_ptr<DeviceServices>()>;

}  // namespace plinvar
