#pragma once

#include <chrono>

#include "platform/StopSignal.h"

namespace plinvar {

// Every pause of a run goes through here, so tests can run the run's minutes of waiting in
// virtual time, and Stop can cut any pause short.
class Clock {
public:
    virtual ~Clock() = default;
    // Pauses for the duration; returns false at once when `stop` is raised.
    virtual bool Pause(std::chrono::milliseconds duration, const StopSignal& stop) = 0;
    // The time on this clock, from an origin of its own: only differences mean something.
    virtual std::chrono::milliseconds Now() const = 0;
};

class SystemClock final : public Clock {
public:
    bool Pause(std::chrono::milliseconds duration, const StopSignal& stop) override {
        return stop.SleepFor(duration);
    }
    std::chrono::milliseconds Now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace plinvar
