#pragma once

#include <atomic>
#include <chrono>

#include "platform/UniqueFd.h"

namespace plinvar {

// A one-shot stop request that every wait of a run honours. Raising it wakes sleeps and
// descriptor waits at once; it is never lowered again, so each run gets a fresh one.
class StopSignal {
public:
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Thread-safe and idempotent.
    void Raise();
    bool IsRaised() const { return m_raised.load(std::memory_order_acquire); }

    // A descriptor that becomes readable once the signal is raised, for poll()-style waits
    // on other descriptors at the same time. -1 when the system gave none: the waits then
    // fall back to short slices (see WaitForDescriptor).
    int WakeDescriptor() const { return m_wakeFd.Get(); }

    // Sleeps for the duration unless the signal is raised first. Returns false when raised.
    bool SleepFor(std::chrono::milliseconds duration) const;

private:
    std::atomic<bool> m_raised{false};
    UniqueFd m_wakeFd;
};

}  // namespace plinvar
