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
#include "run/RunPolicy.h"

namespace plinvar {

// What a run works with; all of it outlives the UpgradeRun.
struct RunEnvironment {
    const DeviceTable& table;
    const AccessTable& access;
    const SharedPath& firmwarePath;
    RunObserver& observer;
    Clock& clock;
    DeviceServicesFactory makeServices;
    RunTiming timing = {};
};

// Why Start did not start a run.
enum class StartRefusal {
    NoDevices,   // the table has no rows
    NoFirmware,  // no firmware path was chosen
    Running,     // a run is under way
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

    // Starts a run over the table's devices as the policy says.
    std::optional<StartRefusal> Start(RunPolicy policy = {});
    // Stops the current run, if any. Each device in flight that had acknowledged its whole
    // image gets its DeviceDone, as interrupted after the upload; the last event is
    // RunStopped, naming the first row left without a DeviceDone (else -1). Nothing of the
    // run follows.
    void Stop();

    bool IsRunning() const { return m_running.load(); }
    // The row the current run took up last; -1 when none.
    int CurrentRow() const;

    // The events published since the last call, oldest first.
    std::vector<RunEvent> TakeEvents();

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
    void StartLocked(RunPolicy policy);
    void Finish(RunContext& context);
    // Queues the event unless its run no longer is the one accepted; true when the queue
    // was empty, so the observer is to be told.
    bool Enqueue(RunEvent event);
    // Queues the run's last event (RunFinished or RunStopped) and refuses all later ones.
    bool CloseEvents(RunId run, RunEventKind last);
    // Enqueues and tells the observer; never called with m_mutex held.
    void Publish(RunEvent event);
    void WorkerEnded(RunContext& context);
    void JoinEndedLocked(std::unique_lock<std::mutex>& lock);

    RunEnvironment m_environment;
    std::atomic<bool> m_running{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_workerEnded;
    RunContext* m_current = nullptr;  // guarded by m_mutex
    std::vector<Worker> m_workers;    // guarded by m_mutex
    RunId m_lastId = 0;               // guarded by m_mutex

    std::mutex m_eventMutex;         // taken alone or inside m_mutex, never the other way round
    RunId m_acceptedRun = 0;         // guarded by m_eventMutex
    std::vector<RunEvent> m_events;  // guarded by m_eventMutex
    // The devices taken up and not done, by address, as their last event left them.
    std::map<std::string, DeviceState> m_openDevices;  // guarded by m_eventMutex
};

}  // namespace plinvar
