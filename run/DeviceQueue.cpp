#include "run/DeviceQueue.h"

#include "devices/DeviceTable.h"

namespace plinvar {

DeviceQueue::DeviceQueue(const DeviceTable& table,
                         std::optional<std::unordered_set<std::string>> only)
    : m_table(table), m_only(std::move(only)), m_generation(table.Generation()) {}

std::optional<DeviceQueue::Device> DeviceQueue::Take() {
    std::lock_guard lock(m_mutex);
    while (!m_closed) {
        if (const std::uint64_t now = m_table.Generation(); now != m_generation) {
            m_generation = now;
            m_nextRow = 0;
        }
        if (m_nextRow >= m_table.GetDeviceCount()) {
            return std::nullopt;
        }
        const int row = m_nextRow++;
        // Empty when the list was replaced just now: the next turn starts the new one.
        std::string address = m_table.GetCellText(row, COLUMN_ADDRESS);
        if (!address.empty() && (!m_only || m_only->count(address) != 0) &&
            m_taken.insert(address).second) {
            return Device{row, std::move(address)};
        }
    }
    return std::nullopt;
}

void DeviceQueue::Close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

}  // namespace plinvar
