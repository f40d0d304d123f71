#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/FakeClock.h"
#include "fakes/services/FakeNetwork.h"
#include "run/RunEvents.h"
#include "run/UpgradeRun.h"

namespace plinvar::test {

// Everything a run published, each event with the virtual time it was published at. It
// pulls the events at once, on whichever thread tells it they wait.
class RunLog : public RunObserver {
public:
    explicit RunLog(const FakeClock& clock) : m_clock(clock) {}
    // The run to pull from; set before it starts.
    void Attach(UpgradeRun* run);
    // The device list as it stands, so events can be told by row: the row a device had
    // when its event came (-1 when the list did not hold it).
    void SetRows(std::vector<std::string> addresses);
    void RunEventsWaiting() override;

    struct Entry {
        std::int64_t atMs;
        RunEvent event;
        int row;
    };
    std::vector<Entry> Entries() const;
    std::size_t Count() const;
    // The row's stages in order, repeats folded.
    std::vector<DeviceStage> Stages(int row) const;
    // The virtual time at which the row first entered the stage; -1: never.
    std::int64_t StageAt(int row, DeviceStage stage) const;
    // The virtual time at which the row's turn ended as `outcome`; -1: it did not.
    std::int64_t EndedAt(int row, Outcome outcome) const;
    // The row's facts after its last event; a default state when it has none.
    DeviceState Last(int row) const;
    std::vector<int> StartedRows() const;
    std::vector<DeviceState> Done() const;
    int Finished() const;
    // Waits until a run finished by itself; false after a few seconds.
    bool WaitForFinish(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Reset();

private:
    const FakeClock& m_clock;
    UpgradeRun* m_run = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_rows;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

}  // namespace plinvar::test
