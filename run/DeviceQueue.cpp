/*
 * Walks a device list with a cursor under one mutex, while a separate set remembers the addresses
 * already handed out. Because `Replace` resets the cursor but keeps that set, no address is given
 * twice across lists.
 */
#include "run/DeviceQueue.h"

namespace plinvar {

DeviceQueue::DeviceQueue(std::vector<Device> devices) : m_devices(std::move(devices)) {}

std::optional<Device> DeviceQueue::Take() {
    std::lock_guard lock(m_mutex);
    if (m_allowed && *m_allowed <= 0) {
        return std::nullopt;
    }
    while (!m_closed && m_next < m_devices.size()) {
        const Device& device = m_devices[m_next++];
        if (m_taken.insert(device.address.value).second) {
            // Only a device handed out uses up the allowance: with 2 allowed, the list A, A, B
            // gives A, then B.
            if (m_allowed) {
                --*m_allowed;
            }
            return device;
        }
    }
    return std::nullopt;
}

void DeviceQueue::Replace(std::vector<Device> devices) {
    std::lock_guard lock(m_mutex);
    m_devices = std::move(devices);
    // After A is taken, a new list B, A, C yields B, then C.
    m_next = 0;
}

void DeviceQueue::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

}  // namespace plinvar

namespace plinvar {

bool DeviceQueue::IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void DeviceQueue::Allow(std::optional<int> count) {
    std::lock_guard lock(m_mutex);
    m_allowed = count;
}

int DeviceQueue::Left() const {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return 0;
    }
    // A set, so an untaken address listed twice counts once, as `Take` would hand it out once.
    std::unordered_set<std::uint32_t> counted;
    for (std::size_t i = m_next; i < m_devices.size(); ++i) {
        const Device& device = m_devices[i];
        if (m_taken.count(device.address.value) == 0) {
            counted.insert(device.address.value);
        }
    }
    return static_cast<int>(counted.size());
}

}  // namespace plinvar
