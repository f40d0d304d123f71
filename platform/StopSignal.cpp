/*
 * Pairs an atomic flag with an eventfd: the flag is set before the eventfd is written, so a waiter
 * woken by it already sees the request.
 */
#include "platform/StopSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/DescriptorWait.h"

namespace plinvar {

StopSignal::StopSignal() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopSignal::Raise() {
    // exchange returns the old value, so only the first caller goes on to write.
    if (m_raised.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (m_wakeFd.IsValid()) {
        const std::uint64_t one = 1;
        ssize_t written;
        do {
            written = ::write(m_wakeFd.Get(), &one, sizeof one);
        } while (written < 0 && errno == EINTR);
    }
}

bool StopSignal::SleepFor(std::chrono::milliseconds duration) const {
    if (IsRaised()) {
        return false;
    }
    return WaitForDescriptor(-1, duration, this) != WaitOutcome::Stopped;
}

}  // namespace plinvar
