#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/FakeClock.h"
#include "run/DeviceServices.h"
#include "run/RunEvents.h"
#include "run/UpgradeRun.h"

namespace plinvar::test {

// How one simulated device behaves.
struct FakeDevice {
    // Answers of the version queries in order; the last one repeats. none: silent (costs
    // the 30 s a silent device costs).
    std::vector<std::optional<std::string>> versions = {"1.0", "2.0"};
    // Echo: the first `echoUpFor` attempts are answered (still on the old firmware); then it
    // is away until the attempt `echoAnsweredAt` (from 1; 0: never back).
    int echoUpFor = 0;
    int echoAnsweredAt = 2;
    UploadResult uploadResult = UploadResult::Ok;
    std::string deviceMessage;

    // A restart in virtual time, counted from the end of the upload: the old firmware goes
    // on answering (echo, and versions[0] to queries) for `oldFor`, then the device is away
    // (nothing answers) for `awayFor`, then it answers `newVersion`. When set, it replaces
    // the echo counts above and the later `versions`.
    struct Restart {
        std::chrono::milliseconds oldFor{};
        std::chrono::milliseconds awayFor{};
        std::string newVersion;
    };
    std::optional<Restart> restart;
    std::string localError;  // the system's reason the fake upload gives with LocalError
    // Version queries (by their number, from 0) that this machine could not make, with the
    // system's reason.
    std::map<int, std::string> queryLocalErrors;
    // What it says it is when asked with its version (only when it answers the version).
    DeviceModel model{".1.3.6.1.4.1.32473.2.1", "Simulated model A"};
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
    TransferOptions options;  // what the run asked the upload for
};

// The network of a test: devices by address, shared by the services of every run.
class FakeNetwork {
public:
    explicit FakeNetwork(FakeClock& clock) : m_clock(clock) {}

    std::map<std::string, FakeDevice> devices;
    bool echoAvailable = true;
    BlockAt blockAt = BlockAt::Nowhere;
    // Called inside the upload, for tests that act during it.
    std::function<void(const UploadProgress&)> duringUpload;
    // Called once a device acknowledged the whole image, before its upload returns.
    std::function<void()> afterLastAcknowledgement;
    // The machine's device locks the services claim through; none: every claim granted.
    const DeviceLocks* locks = nullptr;
    // Called as each packet would leave for a device: "query", "echo" or "upload", and its
    // address.
    std::function<void(const std::string& call, const std::string& address)> beforeEachCall;

    DeviceServicesFactory Factory();

    // Blocks until a fake call is blocked (see blockAt); false after a few seconds.
    bool WaitUntilBlocked();

    std::vector<UploadRecord> Uploads() const;
    std::vector<std::string> Communities() const;
    int EchoAttempts() const { return m_echoAttempts; }
    int Queries(const std::string& address) const;
    // The virtual times at which the device was asked its version, in order.
    std::vector<std::int64_t> QueryTimes(const std::string& address) const;
    // The most version queries to one device that were ever in flight at once.
    int MostQueriesInFlight() const;

private:
    friend class FakeServices;
    VersionReading Read(const DeviceAddress& address, const std::string& community,
                        const StopSignal& stop);
    std::optional<std::string> Query(const DeviceAddress& address, const std::string& community,
                                     const StopSignal& stop);
    bool Echo(const DeviceAddress& address, const StopSignal& stop);
    UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                         std::string_view fileName, const TransferOptions& options,
                         const UploadProgress& progress, const StopSignal& stop);
    void Block(const StopSignal& stop);
    // Where the device's scripted restart stands at virtual time `atMs`.
    enum class Phase { Old, Away, New };
    Phase PhaseAt(const std::string& address, std::int64_t atMs) const;
    std::optional<std::string> QueryDuringRestart(const std::string& address);
    bool EchoDuringRestart(const std::string& address);

    FakeClock& m_clock;
    mutable std::mutex m_mutex;
    std::condition_variable m_blockedChanged;
    bool m_blocked = false;
    std::map<std::string, int> m_queries;
    std::map<std::string, std::vector<std::int64_t>> m_queryTimes;
    std::map<std::string, int> m_queriesInFlight;
    int m_mostQueriesInFlight = 0;
    std::map<std::string, std::int64_t> m_uploadedAt;  // virtual time each upload ended
    std::map<std::string, int> m_echoes;
    std::atomic<int> m_echoAttempts{0};
    std::vector<UploadRecord> m_uploads;
    std::vector<std::string> m_communities;
};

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
