/*
 * Waits on a descriptor and a stop signal together, against a deadline fixed on entry. Each turn
 * of the loop checks the stop signal, sleeps in poll() for the time left and ranks what woke it:
 * stop before data, data before error, error before time-out.
 */
#include "platform/DescriptorWait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/StopSignal.h"

namespace plinvar {

namespace {

using Clock = std::chrono::steady_clock;

// Without a wake descriptor a stop is noticed within this slice.
constexpr std::chrono::milliseconds kStopPollSlice{20};

}  // namespace

WaitOutcome WaitForDescriptor(int fd, std::chrono::milliseconds timeout, const StopSignal* stop) {
    const auto deadline = Clock::now() + timeout;
    const int wakeFd = stop != nullptr ? stop->WakeDescriptor() : -1;
    for (;;) {
        if (stop != nullptr && stop->IsRaised()) {
            return WaitOutcome::Stopped;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Rounded up: 0.4 ms left becomes 1 ms, where rounding down to 0 would spin until the
        // deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        // Past the deadline this gives 0, as poll() takes a negative time-out as waiting without
        // end.
        auto slice = std::max(left, std::chrono::milliseconds{0});
        if (stop != nullptr && wakeFd < 0) {
            slice = std::min(slice, kStopPollSlice);
        }
        // poll() ignores negative descriptors, so a pure sleep passes fd = -1.
        const int ready = ::poll(fds, 2, static_cast<int>(slice.count()));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitOutcome::Failed;
        }
        if (fds[1].revents != 0) {
            return WaitOutcome::Stopped;
        }
        if (fds[0].revents & POLLIN) {
            return WaitOutcome::Ready;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            return WaitOutcome::Failed;
        }
        if (Clock::now() >= deadline) {
            return WaitOutcome::TimedOut;
        }
    }
}

}  // namespace plinvar
