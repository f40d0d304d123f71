#include "run/DeviceQueue.h"

namespace plinvar {

DeviceQueue::DeviceQueue(std::vector<Device> devices) : m_devices(std::move(devices)) {}

std::optional<Device> DeviceQueue::Take() {
    std::lock_guard lock(m_mutex);
    while (!m_closed && m_next < m_devices.size()) {
        const Device& device = m_devices[m_next++];
        if (m_taken.insert(device.address.value).second) {
            return device;
        }
    }
    return std::nullopt;
}

void DeviceQueue::Replace(std::vector<Device> devices) {
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
    m_next = 0;
}

void DeviceQueue::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

}  // namespace plinvar
