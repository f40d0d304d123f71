#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "transfer/FirmwareImage.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

// An image of a run with the run's one judgement of it (RefuseImage against the run's TFTP
// options): every device of a refused image fails on that refusal, none is sent a byte.
struct JudgedImage {
    std::shared_ptr<const FirmwareImage> image;
    std::optional<ImageRefusal> refusal;
};

// The firmware image of a run, shared read-only by every device in flight. Another image
// chosen during the run applies from the next device that starts.
class RunImage {
public:
    explicit RunImage(JudgedImage image) : m_image(std::move(image)) {}

    JudgedImage Get() const {
        std::lock_guard lock(m_mutex);
        return m_image;
    }
    void Replace(JudgedImage image) {
        std::lock_guard lock(m_mutex);
        m_image = std::move(image);
    }

private:
    mutable std::mutex m_mutex;
    JudgedImage m_image;  // guarded by m_mutex
};

}  // namespace plinvar
