/*
 * Passes run events from the lanes to the front end through a bounded list, numbering them as they
 * enter. Open names the accepted run, Push adds, Take empties the list, and Recorded releases
 * lanes held in AwaitRecorded; Close appends the last event and ends both kinds of wait. One mutex
 * guards all changing state, and the accepted run is tested under it, so nothing slips in behind a
 * run's last event.
 */
#include "run/RunEventQueue.h"

#include <algorithm>
#include <chrono>

namespace plinvar {

RunEventQueue::RunEventQueue(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1)) {}

void RunEventQueue::Open(RunId run, bool gated) {
    std::lock_guard lock(m_mutex);
    m_acceptedRun = run;
    m_gated = gated;
    // Only the open devices are forgotten; events of an earlier run not yet taken stay queued for
    // Take.
    m_openDevices.clear();
    // Nothing of this run is on record yet; the numbers go on from the last run's.
    m_recordedUpTo = m_lastSequence;
}

std::optional<std::uint64_t> RunEventQueue::Push(RunEvent event, bool& wasEmpty) {
    std::unique_lock lock(m_mutex);
    wasEmpty = false;
    if (m_events.size() >= m_capacity && event.run == m_acceptedRun) {
        ++m_pushersWaiting;
        m_room.wait(lock,
                    [&] { return m_events.size() < m_capacity || event.run != m_acceptedRun; });
        --m_pushersWaiting;
    }
    // Tested after the wait because the lock was released during it, and Close may have ended the
    // run meanwhile.
    if (event.run != m_acceptedRun) {
        return std::nullopt;
    }
    switch (event.kind) {
        case RunEventKind::DeviceDone:
            // A finished device is forgotten, so Close does not announce its end a second time.
            m_openDevices.erase(event.device.address.value);
            break;
        case RunEventKind::DeviceTaken:
        case RunEventKind::VersionRead:
        case RunEventKind::StageChanged:
        case RunEventKind::UploadPercent:
        case RunEventKind::Waiting:
            m_openDevices[event.device.address.value] = event.device;
            break;
        case RunEventKind::RunBegan:
        case RunEventKind::WindowWait:
        case RunEventKind::WaveEnded:
        case RunEventKind::RunHalted:
        case RunEventKind::RunFinished:
        case RunEventKind::RunStopped:
            break;  // the run's news, about no device
    }
    // Numbering and appending share one lock, so queue order and number order agree. A refused
    // event uses up no number.
    event.sequence = ++m_lastSequence;
    // Take removes everything at once, so one notice when the list stops being empty covers all
    // that is added before the next Take.
    wasEmpty = m_events.empty();
    m_events.push_back(std::move(event));
    return m_lastSequence;
}

bool RunEventQueue::Close(RunId run, RunEventKind last) {
    bool wasEmpty = false;
    {
        std::lock_guard lock(m_mutex);
        if (run != m_acceptedRun) {
            return false;
        }
        // 0 stands for no accepted run, so a real run needs another number.
        m_acceptedRun = 0;
        wasEmpty = m_events.empty();
        for (const auto& [address, device] : m_openDevices) {
            if (last == RunEventKind::RunStopped && device.uploaded) {
                // The device holds the whole image and will run it: say so, or the operator
                // would take it for a device the run never touched.
                RunEvent& done = m_events.emplace_back();
                done.run = run;
                done.kind = RunEventKind::DeviceDone;
                done.sequence = ++m_lastSequence;
                done.device = device;
                done.device.outcome = Outcome::InterruptedAfterUpload;
                done.device.endedAt = std::chrono::system_clock::now();
            }
        }
        // Added after the devices' endings so it carries the run's highest number: if 41 was the
        // last and one uploaded device is open, that device gets 42 and this event 43.
        RunEvent& end = m_events.emplace_back();
        end.run = run;
        end.kind = last;
        end.sequence = ++m_lastSequence;
        m_openDevices.clear();
    }
    m_room.notify_all();
    m_recorded.notify_all();
    return wasEmpty;
}

std::vector<RunEvent> RunEventQueue::Take() {
    std::vector<RunEvent> events;
    {
        std::lock_guard lock(m_mutex);
        events.swap(m_events);
    }
    // The whole list was freed, so all waiting lanes are woken and test for room again.
    m_room.notify_all();
    return events;
}

void RunEventQueue::Recorded(std::uint64_t sequence) {
    {
        std::lock_guard lock(m_mutex);
        // A late call with a smaller number cannot move the record back.
        m_recordedUpTo = std::max(m_recordedUpTo, sequence);
    }
    m_recorded.notify_all();
}

bool RunEventQueue::AwaitRecorded(RunId run, std::uint64_t sequence, const StopSignal& stop) {
    std::unique_lock lock(m_mutex);
    if (!m_gated) {
        // Without the gate nothing is waited for, but a stopped or closed run still gets false.
        return !stop.IsRaised() && m_acceptedRun == run;
    }
    // Whoever raises `stop` wakes this wait after raising it, under this lock (Close,
    // WakeWaits), so the raise is never missed between the test and the wait.
    m_recorded.wait(lock, [&] {
        return m_recordedUpTo >= sequence || stop.IsRaised() || m_acceptedRun != run;
    });
    // A raised stop or a closed run wins even when the event is already on record.
    return m_recordedUpTo >= sequence && !stop.IsRaised() && m_acceptedRun == run;
}

// Taking and releasing the lock waits out a lane that has tested its signal but is not yet asleep;
// without it the notice could pass unheard.
void RunEventQueue::WakeWaits() {
    { std::lock_guard lock(m_mutex); }
    m_recorded.notify_all();
}

int RunEventQueue::PushersWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_pushersWaiting;
}

}  // namespace plinvar
