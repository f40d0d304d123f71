#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "run/RunContext.h"
#include "run/RunEventQueue.h"
#include "run/RunPolicy.h"

namespace plinvar {

// What a run works with; all of it outlives the UpgradeRun.
struct RunEnvironment {
    RunObserver& observer;
    Clock& clock;
    DeviceServicesFactory makeServices;
    RunTiming timing = {};
    // Events waiting for the front end at most; a lane with more to tell waits for room.
    std::size_t mostEventsWaiting = RunEventQueue::kDefaultCapacity;
};

// Why Start did not start a run.
enum class StartRefusal {
    NoDevices,   // the list has no device
    NoFirmware,  // no firmware file was chosen
    Running,     // a run is under way
    // Another run on this machine holds some of the devices (see DeviceLocks): the front end
    // found it before starting.
    DevicesHeld,
    // An image by model cannot be used (unreadable, too large for the block size, not the
    // published digest): the front end found it before starting, and says why.
    ImagesUnusable,
};

// At most one run at a time, each on a worker thread of its own. The run tells what
// happens through events that front ends pull on their own threads. Stop takes effect before
// it returns and never waits for the stopped run's threads; they wind down on their own and
// are joined later (at the latest by the destructor), so a new run can start at once.
class UpgradeRun {
public:
    explicit UpgradeRun(RunEnvironment environment);
    ~UpgradeRun();
    UpgradeRun(const UpgradeRun&) = delete;
    UpgradeRun& operator=(const UpgradeRun&) = delete;

    // Starts a run over the devices, in their order, as the policy says; every device is
    // sent `image` with the policy's TFTP options. The image is judged once against them
    // (RefuseImage): one they cannot carry fails each device with its problem, so front ends
    // refuse it before they start.
    std::optional<StartRefusal> Start(std::vector<Device> devices,
                                      std::shared_ptr<const FirmwareImage> image,
                                      RunPolicy policy = {});
    // A device list loaded whole during the run: the devices it has not taken up yet are
    // taken from this list, from its top. Nothing happens when no run is under way.
    void ReplaceList(std::vector<Device> devices);
    // Another image chosen during the run, judged as Start judges one: it goes to the devices
    // that start from now on.
    void ReplaceImage(std::shared_ptr<const FirmwareImage> image);
    // Stops the current run, if any. Each device in flight that had acknowledged its whole
    // image gets its DeviceDone, as interrupted after the upload; the last event is
    // RunStopped. Nothing of the run follows.
    void Stop();
    // After a wave of a run that pauses between waves (RunPolicy::pauseBetweenWaves): whether
    // the next wave starts. Not going on takes up no further device.
    void ContinueAfterWave(bool goOn);

    bool IsRunning() const { return m_running.load(); }
    // The id the next run started will have: events carry it.
    RunId NextRunId() const;

    // The events published since the last call, oldest first. Lanes waiting for room in the
    // queue go on.
    std::vector<RunEvent> TakeEvents();

    // Whether the front end keeps a record of the runs started from now on (a report, a
    // history). With one, a lane that has taken up a device sends it nothing (not even the
    // version query) until the front end has said that the device is on record as taken up,
    // and it watches no restart before the device is on record as holding the image: a
    // record read after a crash never misses a device that was touched. Stop and the device's
    // time limit end such a wait at once.
    void SetRecordKept(bool kept);
    // The front end's record now holds every event up to this one (RunEvent::sequence).
    void Recorded(std::uint64_t sequence);

    // Waits until every worker thread, stopped or finished, has ended; false on time-out.
    bool WaitForThreads(std::chrono::milliseconds timeout);

private:
    struct Worker {
        std::unique_ptr<RunContext> context;
        std::thread thread;
        bool ended = false;  // guarded by m_mutex
    };

    // True when the observer is to be told (after m_mutex is released).
    bool StopLocked();
    void StartLocked(std::vector<Device> devices, std::shared_ptr<const FirmwareImage> image,
                     RunPolicy policy);
    void Finish(RunContext& context);
    // Queues the event (waiting for room) and tells the observer when the queue was empty;
    // never called with m_mutex held. The event's number; none when its run was stopped.
    std::optional<std::uint64_t> Publish(RunEvent event);
    void WorkerEnded(RunContext& context);
    void JoinEndedLocked(std::unique_lock<std::mutex>& lock);

    RunEnvironment m_environment;
    // Its lock is taken alone or inside m_mutex, never the other way round. Declared before
    // the workers, whose contexts wait on it, so it outlives them.
    RunEventQueue m_events;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_workerEnded;
    RunContext* m_current = nullptr;  // guarded by m_mutex
    std::vector<Worker> m_workers;    // guarded by m_mutex
    RunId m_lastId = 0;               // guarded by m_mutex
    bool m_recordKept = false;        // guarded by m_mutex
};

}  // namespace plinvar
