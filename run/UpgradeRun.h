#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run/RunContext.h"

namespace plinvar {

// What a run works with; all of it outlives the UpgradeRun.
struct RunEnvironment {
    DeviceTable& table;
    AccessTable& access;
    const SharedPath& firmwarePath;
    RunFrontEnd& frontEnd;
    Clock& clock;
    DeviceServicesFactory makeServices;
    RunTiming timing = {};
};

// The run state behind the Start/Stop button: at most one run at a time, each on a worker
// thread of its own. Stop takes effect before it returns and never waits for the stopped
// run's threads; they wind down on their own and are joined later (at the latest by the
// destructor), so a new run can start at once.
class UpgradeRun {
public:
    explicit UpgradeRun(RunEnvironment environment);
    ~UpgradeRun();
    UpgradeRun(const UpgradeRun&) = delete;
    UpgradeRun& operator=(const UpgradeRun&) = delete;

    // The button: refuses with a message, stops the current run, or starts a new one.
    void StartStop();
    // Stops the current run, if any, as the button does (for closing the window or Ctrl-C).
    void Stop();

    bool IsRunning() const { return m_runFlag.load() != 0; }
    std::string ButtonCaption() const;
    // The row the current run is on; -1 when none.
    int CurrentRow() const;

    // Waits until every worker thread, stopped or finished, has ended; false on time-out.
    bool WaitForThreads(std::chrono::milliseconds timeout);

private:
    struct Worker {
        std::unique_ptr<RunContext> context;
        std::thread thread;
        bool ended = false;  // guarded by m_mutex
    };

    void StopLocked();
    void StartLocked();
    void Finish(RunContext& context);
    void Report(RunContext& context, const std::function<void(RunFrontEnd&)>& call);
    void WorkerEnded(RunContext& context);
    void JoinEndedLocked(std::unique_lock<std::mutex>& lock);

    RunEnvironment m_environment;
    std::atomic<std::int32_t> m_runFlag{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_workerEnded;
    RunContext* m_current = nullptr;  // guarded by m_mutex
    std::vector<Worker> m_workers;    // guarded by m_mutex
};

}  // namespace plinvar
