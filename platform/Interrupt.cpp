#include "platform/Interrupt.h"

#include <cerrno>
#include <csignal>

namespace plinvar {

namespace {

StopSignal* g_stop = nullptr;
StopSignal* g_hurry = nullptr;
volatile std::sig_atomic_t g_signal = 0;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: an atomic store and an eventfd write each. The handler stays installed:
// a second signal must not end the program before its record is on disk.
extern "C" void OnInterrupt(int number) {
    const int savedErrno = errno;
    if (g_signal == 0) {
        g_signal = number;
        if (g_stop != nullptr) {
            g_stop->Raise();
        }
    } else if (g_hurry != nullptr) {
        g_hurry->Raise();
    }
    errno = savedErrno;
}

}  // namespace

Interrupt::Interrupt() {
    g_stop = &m_stop;
    g_hurry = &m_hurry;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int number : kStopSignals) {
        sigaddset(&action.sa_mask, number);
    }
    // Writes of the record and the output go on where a signal found them; the waits that a
    // signal is to end watch the stop signal's descriptor instead of relying on EINTR.
    action.sa_flags = SA_RESTART;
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
    g_hurry = nullptr;
}

int Interrupt::SignalNumber() const {
    return g_signal;
}

void Interrupt::RaiseAs(int number) {
    // Through the handler's own path, with the signals held off meanwhile, so that it and a
    // real signal never both count as the first.
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    for (const int stop : kStopSignals) {
        sigaddset(&block, stop);
    }
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    OnInterrupt(number);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace plinvar
