#pragma once

#include <memory>
#include <mutex>

#include "transfer/FirmwareImage.h"

namespace plinvar {

// The firmware image of a run, shared read-only by every device in flight. Another image
// chosen during the run applies from the next device that starts.
class RunImage {
public:
    explicit RunImage(std::shared_ptr<const FirmwareImage> image) : m_image(std::move(image)) {}

    std::shared_ptr<const FirmwareImage> Get() const {
        std::lock_guard lock(m_mutex);
        return m_image;
    }
    void Replace(std::shared_ptr<const FirmwareImage> image) {
        std::lock_guard lock(m_mutex);
        m_image = std::move(image);
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const FirmwareImage> m_image;  // guarded by m_mutex
};

}  // namespace plinvar
