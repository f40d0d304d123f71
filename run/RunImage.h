#pragma once

#include <mutex>
#include <string>

#include "devices/SharedPath.h"
#include "transfer/FirmwareImage.h"
#include "transfer/ImageDigest.h"

namespace plinvar {

// The firmware image of a run: read once and shared read-only by every device in flight.
// Another path chosen during the run is read for the next device that starts; a file that
// could not be read is tried again by the next device.
class RunImage {
public:
    struct Loaded {
        LoadedImage image;
        std::string sha256;  // of the bytes, so a report names exactly what a device got
    };

    explicit RunImage(const SharedPath& path) : m_path(path) {}

    Loaded Get() {
        const std::string path = m_path.Get();
        std::lock_guard lock(m_mutex);
        if (!m_loaded.image.bytes || path != m_loadedPath) {
            m_loaded.image = ReadFirmwareImage(path);
            m_loaded.sha256 = m_loaded.image.bytes ? Sha256Hex(*m_loaded.image.bytes) : "";
            m_loadedPath = path;
        }
        return m_loaded;
    }

private:
    const SharedPath& m_path;
    std::mutex m_mutex;
    std::string m_loadedPath;  // guarded by m_mutex
    Loaded m_loaded;           // guarded by m_mutex
};

}  // namespace plinvar
