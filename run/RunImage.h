#pragma once

#include <mutex>
#include <string>

#include "devices/SharedPath.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

// The firmware image of a run: read once and shared read-only by every device in flight.
// Another path chosen during the run is read for the next device that starts; a file that
// could not be read is tried again by the next device.
class RunImage {
public:
    explicit RunImage(const SharedPath& path) : m_path(path) {}

    LoadedImage Get() {
        const std::string path = m_path.Get();
        std::lock_guard lock(m_mutex);
        if (!m_loaded.bytes || path != m_loadedPath) {
            m_loaded = ReadFirmwareImage(path);
            m_loadedPath = path;
        }
        return m_loaded;
    }

private:
    const SharedPath& m_path;
    std::mutex m_mutex;
    std::string m_loadedPath;  // guarded by m_mutex
    LoadedImage m_loaded;      // guarded by m_mutex
};

}  // namespace plinvar
