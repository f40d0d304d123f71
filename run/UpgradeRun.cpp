#include "run/UpgradeRun.h"

#include <system_error>

#include "run/RunTexts.h"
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

void UpgradeRun::StartStop() {
    if (m_environment.table.GetDeviceCount() == 0) {
        // Also while a run is under way: the button then only shows this.
        m_environment.frontEnd.ShowMessage(kMessageAddDevices);
        return;
    }
    {
        std::unique_lock lock(m_mutex);
        if (m_current != nullptr) {
            StopLocked();
            return;
        }
        if (!m_environment.firmwarePath.Get().empty()) {
            JoinEndedLocked(lock);
            StartLocked();
            return;
        }
    }
    m_environment.frontEnd.ShowMessage(kMessageNoFirmware);
}

void UpgradeRun::Stop() {
    std::lock_guard lock(m_mutex);
    if (m_current != nullptr) {
        StopLocked();
    }
}

std::string UpgradeRun::ButtonCaption() const {
    return IsRunning() ? kCaptionStop : kCaptionStart;
}

int UpgradeRun::CurrentRow() const {
    std::lock_guard lock(m_mutex);
    return m_current != nullptr ? m_current->currentRow.load() : -1;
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

void UpgradeRun::StopLocked() {
    RunContext& context = *m_current;
    m_current = nullptr;
    // Closing the gate waits for a table write in progress, so nothing of this run lands
    // once Stop has returned.
    m_environment.table.CloseGate(context.gate);
    context.stop.Raise();
    m_environment.frontEnd.SetButtonCaption(kCaptionStart);
    m_runFlag = 0;
}

void UpgradeRun::StartLocked() {
    auto context = std::make_unique<RunContext>(m_environment.table, m_environment.access,
                                                m_environment.firmwarePath, m_environment.clock,
                                                m_environment.timing, m_environment.makeServices);
    RunContext* raw = context.get();
    raw->report = [this, raw](const std::function<void(RunFrontEnd&)>& call) {
        Report(*raw, call);
    };
    raw->finish = [this, raw] { Finish(*raw); };

    m_environment.frontEnd.SetButtonCaption(kCaptionStop);
    // Set before the worker starts, so the end of a very short run is never overtaken.
    m_runFlag = 1;
    m_current = raw;
    try {
        std::thread thread([this, raw] {
            UpgradeWorker(*raw).Run();
            WorkerEnded(*raw);
        });
        m_workers.push_back(Worker{std::move(context), std::move(thread)});
    } catch (const std::system_error&) {
        // No thread, no run: back to idle.
        m_current = nullptr;
        m_runFlag = 0;
        m_environment.frontEnd.SetButtonCaption(kCaptionStart);
    }
}

void UpgradeRun::Finish(RunContext& context) {
    std::lock_guard lock(m_mutex);
    if (m_current != &context) {
        return;  // stopped meanwhile: a run is never ended twice
    }
    m_current = nullptr;
    m_environment.frontEnd.SetButtonCaption(kCaptionStart);
    m_runFlag = 0;
    m_environment.frontEnd.RunFinished();
}

void UpgradeRun::Report(RunContext& context, const std::function<void(RunFrontEnd&)>& call) {
    std::lock_guard lock(m_mutex);
    if (m_current == &context) {
        call(m_environment.frontEnd);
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
