#pragma once

#include <mutex>
#include <string>

namespace plinvar {

// A path the operator chose (firmware image, device list), written on the user's thread
// and read by a run: every read sees a whole old or new value.
class SharedPath {
public:
    void Set(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_path = path;
    }
    std::string Get() const {
        std::lock_guard lock(m_mutex);
        return m_path;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_path;
};

}  // namespace plinvar
