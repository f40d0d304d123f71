#pragma once

#include <chrono>
#include <cstdint>

#include "run/DeviceState.h"

namespace plinvar {

// Each run gets its own; a front end can tell the runs' news apart by it.
using RunId = std::uint64_t;

enum class RunEventKind {
    DeviceTaken,    // the run took up the device
    VersionRead,    // a version query ended (see `which`; the version may be none)
    StageChanged,   // the device entered another stage
    UploadPercent,  // the upload's percent moved
    Waiting,        // still waiting for the restart or the answer (see RunTiming)
    DeviceDone,     // the device's turn is over
    RunFinished,    // the run passed its last device by itself
    RunStopped,     // Stop ended the run; devices taken up and not done were interrupted
};

enum class VersionSlot { Old, New };

struct RunEvent {
    RunId run = 0;
    // The event's number, counted across runs: what a front end names when it tells the run
    // how far its record has got (UpgradeRun::Recorded).
    std::uint64_t sequence = 0;
    RunEventKind kind = RunEventKind::DeviceTaken;
    VersionSlot which = VersionSlot::Old;  // for VersionRead
    std::chrono::milliseconds at{};        // how far into the run, on the run's clock
    DeviceState device;                    // the device's facts after the event
};

// Told that events are waiting. Called from any thread, with no lock of the run held; it
// must return at once and pull the events (UpgradeRun::TakeEvents) on its own thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void RunEventsWaiting() = 0;
};

}  // namespace plinvar
