#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceTable.h"
#include "fakes/FakeClock.h"
#include "run/DeviceServices.h"
#include "run/RunFrontEnd.h"
#include "transfer/UploadSession.h"

namespace plinvar::test {

// How one simulated device behaves.
struct FakeDevice {
    // Answers of the version queries in order; the last one repeats. none: silent (costs
    // the 30 s a silent device costs).
    std::vector<std::optional<std::string>> versions = {"1.0", "2.0"};
    int echoAnsweredAt = 1;  // the attempt that is answered, from 1; 0: never
    std::int32_t uploadResult = UPLOAD_OK;
    std::string errorText;
    int blocksReached = -1;  // blocks sent when the upload returns; -1: all
};

// Where a fake call blocks until the run is stopped.
enum class BlockAt {
    Nowhere,
    OldVersionQuery,
    Upload,
    EchoAttempt,
    RestartPause,
    ResponseQuery,
    ResponsePause
};

struct UploadRecord {
    std::string address;
    std::string fileName;
    std::size_t imageSize;
};

// The network of a test: devices by address, shared by the services of every run.
class FakeNetwork {
public:
    explicit FakeNetwork(FakeClock& clock) : m_clock(clock) {}

    std::map<std::string, FakeDevice> devices;
    bool echoAvailable = true;
    BlockAt blockAt = BlockAt::Nowhere;
    // Called inside the upload, for tests that act during it.
    std::function<void(UploadSession&)> duringUpload;

    DeviceServicesFactory Factory();

    // Blocks until a fake call is blocked (see blockAt); false after a few seconds.
    bool WaitUntilBlocked();

    std::vector<UploadRecord> Uploads() const;
    std::vector<std::string> Communities() const;
    int EchoAttempts() const { return m_echoAttempts; }
    int Queries(const std::string& address) const;

private:
    friend class FakeServices;
    std::optional<std::string> Query(const std::string& address, const std::string& community,
                                     const StopSignal& stop);
    bool Echo(const std::string& address, const StopSignal& stop);
    std::int32_t Upload(UploadSession& session, const std::string& address,
                        const std::string& fileName);
    void Block(const StopSignal& stop);

    FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_blockedChanged;
    bool m_blocked = false;
    std::map<std::string, int> m_queries;
    std::map<std::string, int> m_echoes;
    std::atomic<int> m_echoAttempts{0};
    std::vector<UploadRecord> m_uploads;
    std::vector<std::string> m_communities;
};

// Everything the run told its front end.
class RecordingFrontEnd : public RunFrontEnd {
public:
    void ShowMessage(const std::string& text) override;
    void SetButtonCaption(const std::string& caption) override;
    void DeviceStarted(int row, const std::string& address) override;
    void DeviceFinished(const DeviceOutcome& outcome) override;
    void RunFinished() override;

    std::vector<std::string> Messages() const;
    std::string Caption() const;
    std::vector<int> StartedRows() const;
    std::vector<DeviceOutcome> Outcomes() const;
    // Waits until the run has finished by itself; false after a few seconds.
    bool WaitForFinish(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Reset();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_messages;
    std::string m_caption = "Start";
    std::vector<int> m_started;
    std::vector<DeviceOutcome> m_outcomes;
    int m_finished = 0;
};

// Every change of the table with the virtual time it happened at.
struct TableEvent {
    std::int64_t atMs;
    int row;
    int column;
    std::string text;  // the cell's text, or for the progress cell its caption
    int percent;
};

class TableLog : public DeviceTableObserver {
public:
    explicit TableLog(const FakeClock& clock) : m_clock(clock) {}
    void CellChanged(int row, int column, const DeviceRowSnapshot& data) override;
    void RowInserted(int) override {}
    void AllRowsRemoved() override {}

    std::vector<TableEvent> Events() const;
    // The virtual time at which the row's progress caption first became `caption`; -1: never.
    std::int64_t CaptionAt(int row, const std::string& caption) const;
    std::size_t Count() const;

private:
    const FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<TableEvent> m_events;
};

}  // namespace plinvar::test
