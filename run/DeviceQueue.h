#pragma once

#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "devices/Device.h"

namespace plinvar {

// Hands a run's devices to its lanes, each address once, in list order. A device list loaded
// during the run replaces the devices not yet taken: the queue then walks the new list from
// its top, past the devices already taken up, so none is skipped unseen.
class DeviceQueue {
public:
    explicit DeviceQueue(std::vector<Device> devices);

    // The next device to take up; none once the list is through or the queue is closed.
    std::optional<Device> Take();
    // The list loaded whole, in place of the one the queue walks.
    void Replace(std::vector<Device> devices);
    // No device is handed out any more.
    void Close();
    bool IsClosed() const;
    // From now on at most `count` more devices are handed out (a wave); none: no bound.
    void Allow(std::optional<int> count);
    // The devices the queue would hand out from here, unbounded: its list's untaken ones.
    int Left() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Device> m_devices;              // guarded by m_mutex
    std::unordered_set<std::uint32_t> m_taken;  // guarded by m_mutex
    std::size_t m_next = 0;                     // guarded by m_mutex
    bool m_closed = false;                      // guarded by m_mutex
    std::optional<int> m_allowed;               // guarded by m_mutex
};

}  // namespace plinvar
