/*
 * Pulls a run's events as they are published and keeps them so that tests can question them
 * afterwards. RunEventsWaiting drains the attached run into m_entries, stamping each event with
 * virtual time and a row, and then wakes WaitForFinish. The queries scan those entries in the
 * order they were stored, and one mutex covers the run pointer, the row list and the entries.
 * Attach and SetRows have to come before the events, because a row is worked out once, on arrival,
 * and not again when the list changes.
 */
#include "RunFakes.h"

#include <algorithm>
#include <chrono>

namespace plinvar::test {

using namespace std::chrono_literals;

void RunLog::Attach(UpgradeRun* run) {
    std::lock_guard lock(m_mutex);
    m_run = run;
}

void RunLog::SetRows(std::vector<std::string> addresses) {
    std::lock_guard lock(m_mutex);
    m_rows = std::move(addresses);
}

void RunLog::RunEventsWaiting() {
    {
        std::lock_guard lock(m_mutex);
        // After Attach(nullptr) a late call ends here instead of reaching into a run that is gone.
        if (m_run == nullptr) {
            return;
        }
        // The lock is held across both taking and storing, so two lanes calling at once cannot
        // store their batches out of order.
        for (RunEvent& event : m_run->TakeEvents()) {
            const auto at = std::find(m_rows.begin(), m_rows.end(), event.device.address.text);
            const int row = at == m_rows.end() ? -1 : static_cast<int>(at - m_rows.begin());
            m_entries.push_back({m_clock.NowMs(), std::move(event), row});
        }
    }
    m_changed.notify_all();
}

std::vector<RunLog::Entry> RunLog::Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::size_t RunLog::Count() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

std::vector<DeviceStage> RunLog::Stages(int row) const {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceStage> stages;
    for (const Entry& entry : m_entries) {
        const RunEvent& event = entry.event;
        // Only neighbouring repeats fold: a stage entered again after another one is listed again.
        if (entry.row == row &&
            (event.kind == RunEventKind::DeviceTaken || event.kind == RunEventKind::StageChanged) &&
            (stages.empty() || stages.back() != event.device.stage)) {
            stages.push_back(event.device.stage);
        }
    }
    return stages;
}

std::int64_t RunLog::StageAt(int row, DeviceStage stage) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
        if (entry.row == row && entry.event.kind != RunEventKind::RunStopped &&
            entry.event.device.stage == stage) {
            return entry.atMs;
        }
    }
    return -1;
}

std::int64_t RunLog::EndedAt(int row, Outcome outcome) const {
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
        // An open turn has an empty outcome, which equals no Outcome value, so it is passed over.
        if (entry.row == row && entry.event.kind != RunEventKind::RunStopped &&
            entry.event.device.outcome == outcome) {
            return entry.atMs;
        }
    }
    return -1;
}

DeviceState RunLog::Last(int row) const {
    std::lock_guard lock(m_mutex);
    DeviceState last;
    for (const Entry& entry : m_entries) {
        if (entry.row == row && entry.event.kind != RunEventKind::RunStopped) {
            // There is no early return, so the latest matching entry wins.
            last = entry.event.device;
        }
    }
    return last;
}

std::vector<int> RunLog::StartedRows() const {
    std::lock_guard lock(m_mutex);
    std::vector<int> rows;
    for (const Entry& entry : m_entries) {
        if (entry.event.kind == RunEventKind::DeviceTaken) {
            rows.push_back(entry.row);
        }
    }
    return rows;
}

std::vector<DeviceState> RunLog::Done() const {
    std::lock_guard lock(m_mutex);
    std::vector<DeviceState> done;
    for (const Entry& entry : m_entries) {
        if (entry.event.kind == RunEventKind::DeviceDone) {
            done.push_back(entry.event.device);
        }
    }
    return done;
}

int RunLog::Finished() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return e.event.kind == RunEventKind::RunFinished;
    }));
}

bool RunLog::WaitForFinish(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The condition is tested before the first sleep, so a finish already stored returns at once.
    // That includes one from an earlier run, unless Reset came in between.
    return m_changed.wait_for(lock, limit, [this] {
        return std::any_of(m_entries.begin(), m_entries.end(), [](const Entry& e) {
            return e.event.kind == RunEventKind::RunFinished;
        });
    });
}

void RunLog::Reset() {
    std::lock_guard lock(m_mutex);
    // The attached run and the rows stay, so the log can go on recording.
    m_entries.clear();
}

}  // namespace plinvar::test
