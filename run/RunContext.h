#pragma once

#include <atomic>
#include <functional>

#include "platform/StopSignal.h"
#include "run/Clock.h"
#include "run/DeviceQueue.h"
#include "run/DeviceServices.h"
#include "run/DeviceTurns.h"
#include "run/RunEventQueue.h"
#include "run/RunEvents.h"
#include "run/RunImage.h"
#include "run/RunPolicy.h"
#include "run/RunTiming.h"
#include "run/WaveGate.h"

namespace plinvar {

// Everything one run works with. The run owns its stop signals: Stop raises them, so the
// stopped run's waits end at once; its later events are refused where they are published.
struct RunContext {
    RunContext(RunId id_, std::vector<Device> devices, JudgedImage image_, Clock& clock_,
               const RunTiming& timing_, DeviceServicesFactory makeServices_, RunPolicy policy_,
               RunEventQueue& events_)
        : id(id_),
          clock(clock_),
          startedAt(clock_.Now()),
          wallStartedAt(std::chrono::system_clock::now()),
          timing(timing_),
          makeServices(std::move(makeServices_)),
          policy(std::move(policy_)),
          events(events_),
          image(std::move(image_)),
          queue(std::move(devices)),
          // A turn out of time ends its wait for the record too.
          deviceTurns(policy.deviceTimeout, [&events_] { events_.WakeWaits(); }) {}

    const RunId id;
    Clock& clock;
    const std::chrono::milliseconds startedAt;  // on the clock
    // The wall time at startedAt: the maintenance window is wall time, and the run's clock,
    // virtual in tests, tells how far the run has come since.
    const std::chrono::system_clock::time_point wallStartedAt;
    RunTiming timing;
    DeviceServicesFactory makeServices;
    const RunPolicy policy;
    // Hands an event to the front ends; its number, or none: refused once the run is stopped.
    std::function<std::optional<std::uint64_t>(RunEvent)> publish;
    // The run's news on its way to the front end, with the front end's record of it.
    RunEventQueue& events;
    // The end of the run by itself; does nothing for a stopped run.
    std::function<void()> finish;

    RunImage image;
    DeviceQueue queue;
    StopSignal stop;               // the whole run's
    DeviceTurns deviceTurns;       // each device turn's, raised with the run's
    std::atomic<int> failures{0};  // devices that ended without success
    std::atomic<int> taken{0};     // devices taken up
    // The wave under way (from 1; 0 without waves), and how its devices fared so far.
    std::atomic<int> wave{0};
    std::atomic<int> waveTaken{0};
    std::atomic<int> waveSucceeded{0};
    std::atomic<bool> halted{false};  // no further device is taken up: told once
    WaveGate waveGate;

    std::chrono::system_clock::time_point WallNow() const {
        return wallStartedAt + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   clock.Now() - startedAt);
    }
};

}  // namespace plinvar
