#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "run/Clock.h"

namespace plinvar::test {

// Virtual time: a pause moves the clock forward and returns at once, so minutes of a run's
// waiting take no real time. Fakes of the network advance it by what their calls would
// take. With HoldPauses, a pause instead blocks until the stop signal is raised, to stop a
// run in the middle of one.
class FakeClock final : public Clock {
public:
    bool Pause(std::chrono::milliseconds duration, const StopSignal& stop) override {
        if (m_holdPauses) {
            m_holding = true;
            stop.SleepFor(std::chrono::hours(1));
            return false;
        }
        if (stop.IsRaised()) {
            return false;
        }
        Advance(duration);
        return true;
    }

    void Advance(std::chrono::milliseconds duration) { m_nowMs += duration.count(); }
    std::int64_t NowMs() const { return m_nowMs; }
    std::chrono::milliseconds Now() const override { return std::chrono::milliseconds(m_nowMs); }

    void HoldPauses() { m_holdPauses = true; }
    void ReleasePauses() {
        m_holdPauses = false;
        m_holding = false;
    }
    bool IsHolding() const { return m_holding; }

private:
    std::atomic<std::int64_t> m_nowMs{0};
    std::atomic<bool> m_holdPauses{false};
    std::atomic<bool> m_holding{false};
};

}  // namespace plinvar::test
