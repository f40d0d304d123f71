#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace plinvar {

class DeviceTable;

// Hands the table's devices to the lanes of a run, each address once, from the first row
// on. A device list loaded during the run replaces the rows: the queue then walks the new
// list from its top, past the devices already taken up, so none is skipped unseen.
class DeviceQueue {
public:
    struct Device {
        int row;
        std::string address;
    };

    DeviceQueue(const DeviceTable& table, std::optional<std::unordered_set<std::string>> only);

    // The next device to take up; none once the rows are through or the queue is closed.
    std::optional<Device> Take();
    // No device is handed out any more.
    void Close();

private:
    const DeviceTable& m_table;
    const std::optional<std::unordered_set<std::string>> m_only;
    std::mutex m_mutex;
    std::unordered_set<std::string> m_taken;  // guarded by m_mutex
    std::uint64_t m_generation;               // guarded by m_mutex
    int m_nextRow = 0;                        // guarded by m_mutex
    bool m_closed = false;                    // guarded by m_mutex
};

}  // namespace plinvar
