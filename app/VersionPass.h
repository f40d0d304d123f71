#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/Device.h"
#include "platform/StopSignal.h"
#include "run/DeviceServices.h"
#include "run/ReadVersions.h"

namespace plinvar {

// Reads the versions of a list on a thread of its own, for the window's Check versions and
// Plan: the answers pile up in list order and the window pulls them on its own thread after
// `notify` (called on the reading thread) tells it that some wait. One pass at a time.
class VersionPass {
public:
    VersionPass() = default;
    // Stops a pass still under way and waits for its thread.
    ~VersionPass();
    VersionPass(const VersionPass&) = delete;
    VersionPass& operator=(const VersionPass&) = delete;

    // Reads `devices` `lanes` at once through services from `makeServices`; with `askModel`,
    // each device's model in the same request.
    void Start(std::vector<Device> devices, int lanes, DeviceServicesFactory makeServices,
               bool askModel, std::function<void()> notify);
    // Asks no further device and waits for the thread; what was read by then stays to be taken.
    void Stop();
    // Whether the thread still reads (or has answers it has not handed over).
    bool IsReading() const;
    // The answers read since the last call, in list order.
    std::vector<VersionRead> Take();

private:
    std::vector<Device> m_devices;
    DeviceServicesFactory m_makeServices;
    std::unique_ptr<StopSignal> m_stop;  // one per pass: a signal is never lowered
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<VersionRead> m_waiting;  // guarded by m_mutex
    bool m_reading = false;              // guarded by m_mutex
};

}  // namespace plinvar
