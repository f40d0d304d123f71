#include "platform/UniqueFd.h"

#include <unistd.h>

#include <utility>

namespace plinvar {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Reset(other.Release());
    }
    return *this;
}

void UniqueFd::Reset(int fd) {
    // close() releases the descriptor even when it reports an error (EINTR included on
    // Linux), so it is never retried: the number may already belong to another thread.
    if (m_fd >= 0 && m_fd != fd) {
        ::close(m_fd);
    }
    m_fd = fd;
}

int UniqueFd::Release() {
    return std::exchange(m_fd, -1);
}

}  // namespace plinvar
