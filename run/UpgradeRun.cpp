/*
 * Runs at most one upgrade at a time: Start builds a RunContext, lets RunDevices work through it
 * on a new thread, and keeps both in m_workers. m_current marks the run under way; whichever of
 * Stop and Finish gets m_mutex first clears it and closes the run's events. A stopped run's
 * context stays in m_workers until WorkerEnded marks its thread as ended and JoinEndedLocked joins
 * it. Events go from the run's threads through Publish into m_events, and out through TakeEvents.
 */
#include "run/UpgradeRun.h"

#include <algorithm>
#include <system_error>

#include "run/UpgradeWorker.h"

namespace plinvar {

// m_events reads the limit from m_environment, not from the moved-from parameter, so m_environment
// must stay declared before it.
UpgradeRun::UpgradeRun(RunEnvironment environment)
    : m_environment(std::move(environment)), m_events(m_environment.mostEventsWaiting) {}

UpgradeRun::~UpgradeRun() {
    Stop();
    // The wait has no time limit. Once it ends every worker counts as ended, so the join below
    // empties m_workers; destroying a std::thread still joinable would terminate the program.
    std::unique_lock lock(m_mutex);
    m_workerEnded.wait(lock, [this] {
        return std::all_of(m_workers.begin(), m_workers.end(),
                           [](const Worker& worker) { return worker.ended; });
    });
    JoinEndedLocked(lock);
}

std::optional<StartRefusal> UpgradeRun::Start(std::vector<Device> devices,
                                              std::shared_ptr<const FirmwareImage> image,
                                              RunPolicy policy) {
    if (devices.empty()) {
        return StartRefusal::NoDevices;
    }
    std::unique_lock lock(m_mutex);
    if (m_current != nullptr) {
        return StartRefusal::Running;
    }
    if (image == nullptr || image->path.empty()) {
        return StartRefusal::NoFirmware;
    }
    // Clears out runs that have ended since; a stopped one still winding down stays in m_workers
    // and is not waited for.
    JoinEndedLocked(lock);
    StartLocked(std::move(devices), std::move(image), std::move(policy));
    return std::nullopt;
}

void UpgradeRun::ReplaceList(std::vector<Device> devices) {
    std::lock_guard lock(m_mutex);
    if (m_current != nullptr) {
        m_current->queue.Replace(std::move(devices));
    }
}

void UpgradeRun::ReplaceImage(std::shared_ptr<const FirmwareImage> image) {
    std::lock_guard lock(m_mutex);
    if (m_current != nullptr) {
        // Judged before the move below empties the pointer. A null image carries no refusal;
        // UploadImage fails its devices as unreadable.
        std::optional<ImageRefusal> refusal =
            image ? RefuseImage(*image, m_current->policy.transfer) : std::nullopt;
        m_current->image.Replace(JudgedImage{std::move(image), refusal});
    }
}

void UpgradeRun::Stop() {
    bool tell = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_current != nullptr) {
            tell = StopLocked();
        }
    }
    // Told outside the block, because an observer that calls back into this object would lock
    // m_mutex a second time.
    if (tell) {
        m_environment.observer.RunEventsWaiting();
    }
}

void UpgradeRun::ContinueAfterWave(bool goOn) {
    std::lock_guard lock(m_mutex);
    if (m_current != nullptr) {
        m_current->waveGate.Answer(goOn);
    }
}

RunId UpgradeRun::NextRunId() const {
    std::lock_guard lock(m_mutex);
    return m_lastId + 1;
}

std::vector<RunEvent> UpgradeRun::TakeEvents() {
    return m_events.Take();
}

void UpgradeRun::SetRecordKept(bool kept) {
    std::lock_guard lock(m_mutex);
    m_recordKept = kept;
}

void UpgradeRun::Recorded(std::uint64_t sequence) {
    m_events.Recorded(sequence);
}

bool UpgradeRun::WaitForThreads(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Gives the predicate's value even on time-out. With two workers and one ended, that one is
    // still joined below and the result is false.
    const bool allEnded = m_workerEnded.wait_for(lock, timeout, [this] {
        return std::all_of(m_workers.begin(), m_workers.end(),
                           [](const Worker& worker) { return worker.ended; });
    });
    JoinEndedLocked(lock);
    return allEnded;
}

bool UpgradeRun::StopLocked() {
    // Needs a current run. The reference stays valid after m_current is cleared, since m_workers
    // owns the context.
    RunContext& context = *m_current;
    m_current = nullptr;
    m_running = false;
    // Raised before the gate closes: RunWaves checks it when the gate's wait returns false, and
    // would otherwise report a halt by the operator.
    context.stop.Raise();
    context.deviceTurns.RaiseAll();
    context.waveGate.Close();
    // Refuses every later event of the run: nothing of it follows once Stop has returned. Lanes
    // waiting for room in the queue or for the record are woken to find their run stopped.
    return m_events.Close(context.id, RunEventKind::RunStopped);
}

void UpgradeRun::StartLocked(std::vector<Device> devices,
                             std::shared_ptr<const FirmwareImage> image, RunPolicy policy) {
    // Judged once for the whole run: every device would fail on a refused image alike.
    std::optional<ImageRefusal> refusal = RefuseImage(*image, policy.transfer);
    auto context = std::make_unique<RunContext>(
        ++m_lastId, std::move(devices), JudgedImage{std::move(image), refusal}, m_environment.clock,
        m_environment.timing, m_environment.makeServices, std::move(policy), m_events);
    // Moving the unique_ptr into m_workers leaves the context where it is, so the callbacks and
    // the thread can keep this pointer.
    RunContext* raw = context.get();
    raw->publish = [this](RunEvent event) { return Publish(std::move(event)); };
    raw->finish = [this, raw] { Finish(*raw); };
    m_events.Open(raw->id, m_recordKept);
    // Set before the worker starts, so the end of a very short run is never overtaken.
    m_running = true;
    m_current = raw;
    try {
        // However short the run, Finish and WorkerEnded block on m_mutex, held here, until the
        // worker is in m_workers.
        std::thread thread([this, raw] {
            RunDevices(*raw);
            WorkerEnded(*raw);
        });
        m_workers.push_back(Worker{std::move(context), std::move(thread)});
    } catch (const std::system_error&) {
        // No thread, no run: back to idle.
        m_current = nullptr;
        m_running = false;
        // Ids start at 1, so 0 belongs to no run.
        m_events.Open(0, false);
    }
}

void UpgradeRun::Finish(RunContext& context) {
    bool tell = false;
    {
        std::lock_guard lock(m_mutex);
        // After a stop, m_current may already be a newer run, which a late Finish of the old one
        // must not end.
        if (m_current != &context) {
            return;  // stopped meanwhile: a run is never ended twice
        }
        m_current = nullptr;
        m_running = false;
        tell = m_events.Close(context.id, RunEventKind::RunFinished);
    }
    if (tell) {
        m_environment.observer.RunEventsWaiting();
    }
}

std::optional<std::uint64_t> UpgradeRun::Publish(RunEvent event) {
    bool tell = false;
    // May wait for room. Holding m_mutex here would block Stop, which needs it to close the queue
    // and wake this lane.
    const std::optional<std::uint64_t> sequence = m_events.Push(std::move(event), tell);
    if (tell) {
        m_environment.observer.RunEventsWaiting();
    }
    return sequence;
}

void UpgradeRun::WorkerEnded(RunContext& context) {
    std::lock_guard lock(m_mutex);
    for (Worker& worker : m_workers) {
        if (worker.context.get() == &context) {
            worker.ended = true;
        }
    }
    m_workerEnded.notify_all();
}

void UpgradeRun::JoinEndedLocked(std::unique_lock<std::mutex>& lock) {
    // Moved out under the lock, so no two callers join the same thread; each context is destroyed
    // only after its thread is joined.
    std::vector<Worker> ended;
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->ended) {
            ended.push_back(std::move(*it));
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // An ended worker only has its last return left to run; join outside the lock.
    lock.unlock();
    for (Worker& worker : ended) {
        worker.thread.join();
    }
    lock.lock();
}

}  // namespace plinvar
