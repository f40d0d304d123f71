#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/StopSignal.h"

namespace plinvar {

struct UploadSession;

// What a run needs of the network, one object per run (it holds the run's echo probe).
// Every call returns promptly once `stop` is raised.
class DeviceServices {
public:
    virtual ~DeviceServices() = default;

    virtual std::optional<std::string> QueryFirmwareVersion(const std::string& address,
                                                            const std::string& community,
                                                            const StopSignal& stop) = 0;
    // True when echo attempts can be made this run.
    virtual bool OpenEchoProbe() = 0;
    virtual bool EchoOnce(const std::string& address, const StopSignal& stop) = 0;
    virtual void CloseEchoProbe() = 0;
    // Writes the session's prepared image: opens the socket, sends the write request and,
    // when it is accepted, the image; closes the socket. Returns an upload result.
    virtual std::int32_t Upload(UploadSession& session, const std::string& address,
                                const std::string& fileName) = 0;
};

using DeviceServicesFactory = std::function<std::unique_ptr<DeviceServices>()>;

}  // namespace plinvar
