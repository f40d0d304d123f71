#include "platform/Interrupt.h"

#include <cerrno>
#include <csignal>

namespace plinvar {

namespace {

StopSignal* g_stop = nullptr;
volatile std::sig_atomic_t g_signal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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
    for (const int number : kStopSignals) {
        ::sigaction(number, &action, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
}

Interrupt::~Interrupt() {
    for (const int number : kStopSignals) {
        std::signal(number, SIG_DFL);
    }
    g_stop = nullptr;
}

int Interrupt::SignalNumber() const {
    return g_signal;
}

}  // namespace plinvar
