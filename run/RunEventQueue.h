#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/StopSignal.h"
#include "run/RunEvents.h"

namespace plinvar {

// The run's news on its way to the front end. Bounded: lanes that outrun the front end wait
// for it instead of piling up news it reads minutes late, and no event is ever dropped.
// Numbered: the front end says how far its record has got (Recorded), and a lane that must not
// act before its news is on record waits for that (AwaitRecorded). Events of a run that is no
// longer the accepted one are refused, so nothing of a stopped run arrives after its last
// event.
class RunEventQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit RunEventQueue(std::size_t capacity = kDefaultCapacity);

    // From now on the events of `run` are accepted, and none of another. With `gated`, lanes
    // wait in AwaitRecorded until the front end's record holds their events.
    void Open(RunId run, bool gated);
    // Queues the event, first waiting while the queue is full. Its sequence number, or none
    // when its run is not (or no longer) accepted: Close ends the wait. `wasEmpty` tells
    // whether the front end is to be told that events wait.
    std::optional<std::uint64_t> Push(RunEvent event, bool& wasEmpty);
    // Queues `run`'s last event (with a DeviceDone for each device in flight that holds the
    // whole image, when it was stopped) beyond the bound, refuses every later event of it,
    // and wakes every wait. True when the front end is to be told.
    bool Close(RunId run, RunEventKind last);
    // The events queued since the last call, oldest first.
    std::vector<RunEvent> Take();

    // The front end's record holds every event up to `sequence`.
    void Recorded(std::uint64_t sequence);
    // Waits until the record holds `run`'s event `sequence`; at once without a record gate.
    // False when `stop` is raised or the run is closed first.
    bool AwaitRecorded(RunId run, std::uint64_t sequence, const StopSignal& stop);
    // A stop signal was raised outside Close (a device's time limit): waits look at theirs.
    void WakeWaits();

    // Lanes waiting for room now (what tests watch for).
    int PushersWaiting() const;

private:
    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;      // the queue has room, or its run was closed
    std::condition_variable m_recorded;  // the record moved on, or a wait is to end
    RunId m_acceptedRun = 0;             // guarded by m_mutex
    bool m_gated = false;                // guarded by m_mutex
    std::uint64_t m_lastSequence = 0;    // guarded by m_mutex
    std::uint64_t m_recordedUpTo = 0;    // guarded by m_mutex
    int m_pushersWaiting = 0;            // guarded by m_mutex
    std::vector<RunEvent> m_events;      // guarded by m_mutex
    // The devices taken up and not done, by address, as their last event left them.
    std::map<std::uint32_t, DeviceState> m_openDevices;  // guarded by m_mutex
};

}  // namespace plinvar
