/*
 * Wakes a polling thread by writing a byte to a non-blocking pipe, which Clear empties.
 */
#include "cli/RunEventPipe.h"

#include <fcntl.h>
#include <unistd.h>

namespace plinvar {

RunEventPipe::RunEventPipe() {
    int pipe[2] = {-1, -1};
    if (::pipe2(pipe, O_NONBLOCK | O_CLOEXEC) == 0) {
        m_read.Reset(pipe[0]);
        m_write.Reset(pipe[1]);
    }
}

void RunEventPipe::RunEventsWaiting() {
    if (m_write.IsValid()) {
        const char byte = 1;
        // The result may be ignored: if the pipe is full, its other end is readable already.
        [[maybe_unused]] const auto written = ::write(m_write.Get(), &byte, 1);
    }
}

void RunEventPipe::Clear() {
    char buffer[64];
    // Ends when the pipe is empty, as a non-blocking read then returns -1.
    while (m_read.IsValid() && ::read(m_read.Get(), buffer, sizeof buffer) > 0) {
    }
}

}  // namespace plinvar
