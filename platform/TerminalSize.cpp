#include "platform/TerminalSize.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace plinvar {

namespace {

volatile std::sig_atomic_t g_resized = 0;
volatile std::sig_atomic_t g_wakeDescriptor = -1;

extern "C" void OnResize(int) {
    const int savedErrno = errno;
    g_resized = 1;
    if (g_wakeDescriptor >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(g_wakeDescriptor, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

std::optional<TerminalSize> ReadTerminalSize(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

TerminalResizeWatch::TerminalResizeWatch(int wakeDescriptor) {
    g_wakeDescriptor = wakeDescriptor;
    struct sigaction action {};
    action.sa_handler = OnResize;
    // Other threads' reads and writes go on where they were; their waits already take an
    // interrupted poll() as a reason to wait again.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGWINCH, &action, nullptr);
}

TerminalResizeWatch::~TerminalResizeWatch() {
    std::signal(SIGWINCH, SIG_DFL);
    g_wakeDescriptor = -1;
}

bool TerminalResizeWatch::TakeChange() {
    if (g_resized == 0) {
        return false;
    }
    g_resized = 0;
    return true;
}

}  // namespace plinvar
