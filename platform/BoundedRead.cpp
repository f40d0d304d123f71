#include "platform/BoundedRead.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/StopSignal.h"

namespace plinvar {

BoundedRead ReadBounded(int fd, std::size_t limit, const StopSignal* stop, std::string& text,
                        std::string& error) {
    text.clear();
    std::array<char, 65536> buffer{};
    for (;;) {
        if (stop != nullptr && stop->IsRaised()) {
            text.clear();
            return BoundedRead::Stopped;
        }
        // A pipe may keep the reader waiting: the wait, not the read, is what a stop ends. A
        // closed pipe (POLLHUP) is read too: its end is a read of nothing.
        if (stop != nullptr && stop->WakeDescriptor() >= 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop->WakeDescriptor(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                error = std::strerror(errno);
                text.clear();
                return BoundedRead::Failed;
            }
            if (fds[0].revents == 0) {
                continue;  // woken by the stop, or by a signal: checked at the top
            }
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) {
            return BoundedRead::Whole;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            error = std::strerror(errno);
            text.clear();
            return BoundedRead::Failed;
        }
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            text.clear();
            text.shrink_to_fit();
            return BoundedRead::TooLarge;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace plinvar
