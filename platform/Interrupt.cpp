#include "platform/Interrupt.h"

#include <cerrno>
#include <csignal>

namespace plinvar {

namespace {

StopSignal* g_stop = nullptr;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnInterrupt(int number) {
    const int savedErrno = errno;
    if (g_signal == 0) {
        g_signal = number;
    }
    std::signal(number, SIG_DFL);
    if (g_stop != nullptr) {
        g_stop->Raise();
    }
    errno = savedErrno;
}

}  // namespace

Interrupt::Interrupt() {
    g_stop = &m_stop;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

Interrupt::~Interrupt() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_stop = nullptr;
}

int Interrupt::SignalNumber() const {
    return g_signal;
}

}  // namespace plinvar
