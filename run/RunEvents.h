#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "run/DeviceState.h"
#include "run/MaintenanceWindow.h"

namespace plinvar {

// Each run gets its own; a front end can tell the runs' news apart by it.
using RunId = std::uint64_t;

enum class RunEventKind {
    RunBegan,       // the run's first event: how it watches restarts (RunEvent::echoAvailable)
    DeviceTaken,    // the run took up the device
    VersionRead,    // a version query ended (see `which`; the version may be none)
    StageChanged,   // the device entered another stage
    UploadPercent,  // the upload's percent moved
    Waiting,        // still waiting for the restart or the answer (see RunTiming)
    DeviceDone,     // the device's turn is over
    WindowWait,     // the run waits for its window to open (RunEvent::window)
    WaveEnded,      // a wave's devices have all ended (RunEvent::wave)
    RunHalted,      // no further device is taken up (RunEvent::halt); those in flight go on
    RunFinished,    // the run passed its last device by itself
    RunStopped,     // Stop ended the run; devices taken up and not done were interrupted
};

enum class VersionSlot { Old, New };

// Why a run took up no further device while its list had more.
enum class HaltCause {
    WaveShort,     // a wave ended below its success threshold (wave, percent)
    FailureShare,  // more than the allowed share of the devices taken up failed (percent)
    WindowClosed,  // the next device's turn would not end inside the maintenance window
    ByOperator,    // the operator chose not to go on after a wave (wave)
};

struct RunHalt {
    HaltCause cause = HaltCause::WindowClosed;
    int wave = 0;     // the wave it concerns, from 1; 0 for none
    int percent = 0;  // the threshold it names

    friend bool operator==(const RunHalt&, const RunHalt&) = default;
};

// How one wave went, told when its last device ended.
struct WaveResult {
    int wave = 0;  // from 1
    int devices = 0;
    int succeeded = 0;  // upgraded or already current
    int threshold = 0;  // the percentage of its devices that had to succeed
    bool met = false;   // the success threshold was reached
    bool last = false;  // no wave follows
};

struct RunEvent {
    RunId run = 0;
    // The event's number, counted across runs: what a front end names when it tells the run
    // how far its record has got (UpgradeRun::Recorded).
    std::uint64_t sequence = 0;
    RunEventKind kind = RunEventKind::DeviceTaken;
    VersionSlot which = VersionSlot::Old;  // for VersionRead
    std::chrono::milliseconds at{};        // how far into the run, on the run's clock
    DeviceState device;                    // the device's facts after the event
    std::optional<RunHalt> halt;           // for RunHalted
    WaveResult wave;                       // for WaveEnded
    std::optional<RunWindow> window;       // for WindowWait
    // For RunBegan: this machine lets the run send ICMP echo, so it watches each restart by
    // echo; otherwise each restart wait is a fixed pause.
    bool echoAvailable = false;
};

// Told that events are waiting. Called from any thread, with no lock of the run held; it
// must return at once and pull the events (UpgradeRun::TakeEvents) on its own thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void RunEventsWaiting() = 0;
};

}  // namespace plinvar
