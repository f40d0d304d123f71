#include "run/UpgradeRun.h"

#include <algorithm>
#include <system_error>

#include "run/UpgradeWorker.h"

namespace plinvar {

UpgradeRun::UpgradeRun(RunEnvironment environment) : m_environment(std::move(environment)) {}

UpgradeRun::~UpgradeRun() {
    Stop();
    std::unique_lock lock(m_mutex);
    m_workerEnded.wait(lock, [this] {
        return std::all_of(m_workers.begin(), m_workers.end(),
                           [](const Worker& worker) { return worker.ended; });
    });
    JoinEndedLocked(lock);
}

std::optional<StartRefusal> UpgradeRun::Start(std::vector<Device> devices,
                                              std::shared_ptr<const FirmwareImage> image,
                                              RunPolicy policy,
                                              DeviceServicesFactory makeServices) {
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
    JoinEndedLocked(lock);
    StartLocked(std::move(devices), std::move(image), std::move(policy),
                makeServices ? std::move(makeServices) : m_environment.makeServices);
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
        m_current->image.Replace(std::move(image));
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
    if (tell) {
        m_environment.observer.RunEventsWaiting();
    }
}

RunId UpgradeRun::NextRunId() const {
    std::lock_guard lock(m_mutex);
    return m_lastId + 1;
}

std::vector<RunEvent> UpgradeRun::TakeEvents() {
    std::lock_guard lock(m_eventMutex);
    std::vector<RunEvent> events;
    events.swap(m_events);
    return events;
}

bool UpgradeRun::WaitForThreads(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    const bool allEnded = m_workerEnded.wait_for(lock, timeout, [this] {
        return std::all_of(m_workers.begin(), m_workers.end(),
                           [](const Worker& worker) { return worker.ended; });
    });
    JoinEndedLocked(lock);
    return allEnded;
}

bool UpgradeRun::StopLocked() {
    RunContext& context = *m_current;
    m_current = nullptr;
    m_running = false;
    context.stop.Raise();
    context.deviceTurns.RaiseAll();
    // Refuses every later event of the run: nothing of it follows once Stop has returned.
    return CloseEvents(context.id, RunEventKind::RunStopped);
}

void UpgradeRun::StartLocked(std::vector<Device> devices,
                             std::shared_ptr<const FirmwareImage> image, RunPolicy policy,
                             DeviceServicesFactory makeServices) {
    auto context = std::make_unique<RunContext>(++m_lastId, std::move(devices), std::move(image),
                                                m_environment.clock, m_environment.timing,
                                                std::move(makeServices), std::move(policy));
    RunContext* raw = context.get();
    raw->publish = [this](RunEvent event) { Publish(std::move(event)); };
    raw->finish = [this, raw] { Finish(*raw); };
    {
        std::lock_guard events(m_eventMutex);
        m_acceptedRun = raw->id;
        m_openDevices.clear();
    }
    // Set before the worker starts, so the end of a very short run is never overtaken.
    m_running = true;
    m_current = raw;
    try {
        std::thread thread([this, raw] {
            RunDevices(*raw);
            WorkerEnded(*raw);
        });
        m_workers.push_back(Worker{std::move(context), std::move(thread)});
    } catch (const std::system_error&) {
        // No thread, no run: back to idle.
        m_current = nullptr;
        m_running = false;
        std::lock_guard events(m_eventMutex);
        m_acceptedRun = 0;
    }
}

void UpgradeRun::Finish(RunContext& context) {
    bool tell = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_current != &context) {
            return;  // stopped meanwhile: a run is never ended twice
        }
        m_current = nullptr;
        m_running = false;
        tell = CloseEvents(context.id, RunEventKind::RunFinished);
    }
    if (tell) {
        m_environment.observer.RunEventsWaiting();
    }
}

bool UpgradeRun::Enqueue(RunEvent event) {
    std::lock_guard lock(m_eventMutex);
    if (event.run != m_acceptedRun) {
        return false;
    }
    if (event.kind == RunEventKind::DeviceDone) {
        m_openDevices.erase(event.device.address.value);
    } else {
        m_openDevices[event.device.address.value] = event.device;
    }
    const bool wasEmpty = m_events.empty();
    m_events.push_back(std::move(event));
    return wasEmpty;
}

bool UpgradeRun::CloseEvents(RunId run, RunEventKind last) {
    std::lock_guard lock(m_eventMutex);
    if (run != m_acceptedRun) {
        return false;
    }
    m_acceptedRun = 0;
    const bool wasEmpty = m_events.empty();
    for (const auto& [address, device] : m_openDevices) {
        if (last == RunEventKind::RunStopped && device.uploaded) {
            // The device holds the whole image and will run it: say so, or the operator
            // would take it for a device the run never touched.
            RunEvent& done = m_events.emplace_back();
            done.run = run;
            done.kind = RunEventKind::DeviceDone;
            done.device = device;
            done.device.outcome = Outcome::InterruptedAfterUpload;
            done.device.endedAt = std::chrono::system_clock::now();
        }
    }
    RunEvent& end = m_events.emplace_back();
    end.run = run;
    end.kind = last;
    m_openDevices.clear();
    return wasEmpty;
}

void UpgradeRun::Publish(RunEvent event) {
    if (Enqueue(std::move(event))) {
        m_environment.observer.RunEventsWaiting();
    }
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
