#pragma once

#include <chrono>

namespace plinvar {

class StopSignal;

enum class WaitOutcome {
    Ready,     // the descriptor has something to read
    TimedOut,  // the time-out ran out first
    Stopped,   // the stop signal was raised
    Failed,    // the wait itself failed (for example a closed descriptor)
};

// Waits until `fd` is readable, the time-out runs out or `stop` (may be null) is raised.
// A zero time-out only checks.
WaitOutcome WaitForDescriptor(int fd, std::chrono::milliseconds timeout, const StopSignal* stop);

}  // namespace plinvar
