#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/FakeClock.h"
#include "run/DeviceServices.h"

namespace plinvar::test {

// How one simulated device behaves.
struct FakeDevice {
    // Answers of the version queries in order; the last one repeats. none: silent (costs
    // the 30 s a silent device costs on a fake clock, nothing without one).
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

    // The answers follow the device's uploads instead of the count of queries: versions[0]
    // until an upload to it went through, versions[1] after, over any number of runs.
    bool versionFollowsUpload = false;
    // A refusing device names the file it was asked for after its message, password and all.
    bool messageNamesFile = false;
    // Every version query fails on this machine with this reason (say, no descriptor left
    // for its socket); empty: none does.
    std::string everyQueryLocalError;
    // Real time each twentieth of the image takes, so an upload is seen moving; zero: at once.
    std::chrono::milliseconds uploadPace{};
};

// A device answering "<address>-old" until an upload to it went through and "<address>-new"
// after it, knowing no model.
FakeDevice NamedAfterAddress(const std::string& address);
// A device that never answers a version query.
FakeDevice SilentDevice();

// Where a fake call blocks until the test releases it or the run is stopped.
enum class BlockAt {
    Nowhere,
    OldVersionQuery,  // the first version query to a device
    VersionQuery,     // every version query
    Upload,
    EchoAttempt,
    RestartPause,  // the clock's pauses are held instead (a fake clock only)
    ResponseQuery,
    ResponsePause  // as RestartPause, from the second query on
};

struct UploadRecord {
    std::string address;
    std::string fileName;
    std::size_t imageSize;
    TransferOptions options;  // what the run asked the upload for
};

// The network of a test: devices by address, shared by the services of every run. Set it up
// before a run starts; while one runs, only Release() changes it. Without a clock, silent
// devices answer nothing at once and a restart cannot be scripted.
class FakeNetwork {
public:
    FakeNetwork() = default;
    explicit FakeNetwork(FakeClock& clock) : m_clock(&clock) {}

    std::map<std::string, FakeDevice> devices;
    // How a device that is not in `devices` behaves; none: every device must be listed.
    std::function<FakeDevice(const std::string& address)> unlisted;
    bool echoAvailable = true;
    BlockAt blockAt = BlockAt::Nowhere;
    // The devices blockAt holds; empty: every device.
    std::set<std::string> blockOnly;
    // How much of the image a held upload reports sent before it waits.
    int heldUploadPercent = 50;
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

    // Lets every held call go on, and holds none again.
    void Release();
    // Lets the device's held call go on, and holds it no more.
    void Release(const std::string& address);
    // Every device is back on the firmware it had before any upload, as after a roll-back.
    void RollBack();
    // Blocks until a fake call is blocked (see blockAt); false after a few seconds.
    bool WaitUntilBlocked();
    // How many calls blocked so far; for tests that must keep their event loop turning.
    int TimesBlocked() const;
    // A held call ended because its run was stopped.
    bool SawStop() const;

    std::vector<UploadRecord> Uploads() const;
    // The most uploads that were ever under way at once.
    int MostUploadsInFlight() const;
    std::vector<std::string> Communities() const;
    int EchoAttempts() const { return m_echoAttempts; }
    int Queries(const std::string& address) const;
    // Every address asked for its version, in the order asked.
    std::vector<std::string> Queried() const;
    // The virtual times at which the device was asked its version, in order.
    std::vector<std::int64_t> QueryTimes(const std::string& address) const;
    // The most version queries to one device that were ever in flight at once.
    int MostQueriesInFlight() const;

private:
    friend class FakeServices;
    FakeDevice Device(const std::string& address) const;
    std::int64_t NowMs() const { return m_clock != nullptr ? m_clock->NowMs() : 0; }
    void Advance(std::chrono::milliseconds duration) {
        if (m_clock != nullptr) {
            m_clock->Advance(duration);
        }
    }
    void HoldPauses() {
        if (m_clock != nullptr) {
            m_clock->HoldPauses();
        }
    }
    bool Holds(BlockAt where, const std::string& address) const;
    // Waits until the call is released (true) or the run stopped (false).
    bool Block(const std::string& address, const StopSignal& stop);
    VersionReading Read(const DeviceAddress& address, const std::string& community,
                        const StopSignal& stop);
    std::optional<std::string> Query(const DeviceAddress& address, const std::string& community,
                                     const StopSignal& stop);
    bool Echo(const DeviceAddress& address, const StopSignal& stop);
    UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                         std::string_view fileName, const TransferOptions& options,
                         const UploadProgress& progress, const StopSignal& stop);
    UploadOutcome Send(const FakeDevice& device, std::int32_t blocks, const std::string& address,
                       const UploadProgress& progress, const StopSignal& stop);
    bool Uploaded(const std::string& address) const;
    // Where the device's scripted restart stands at virtual time `atMs`.
    enum class Phase { Old, Away, New };
    Phase PhaseAt(const std::string& address, std::int64_t atMs) const;
    std::optional<std::string> QueryDuringRestart(const std::string& address);
    bool EchoDuringRestart(const std::string& address);

    FakeClock* m_clock = nullptr;
    mutable std::mutex m_mutex;
    std::condition_variable m_blockedChanged;
    int m_timesBlocked = 0;
    bool m_sawStop = false;
    bool m_releasedAll = false;
    std::set<std::string> m_released;
    std::map<std::string, int> m_queries;
    std::vector<std::string> m_queried;
    std::map<std::string, std::vector<std::int64_t>> m_queryTimes;
    std::map<std::string, int> m_queriesInFlight;
    int m_mostQueriesInFlight = 0;
    int m_uploadsInFlight = 0;
    int m_mostUploadsInFlight = 0;
    std::map<std::string, std::int64_t> m_uploadedAt;  // virtual time each upload ended
    std::map<std::string, int> m_echoes;
    std::atomic<int> m_echoAttempts{0};
    std::vector<UploadRecord> m_uploads;
    std::vector<std::string> m_communities;
};

}  // namespace plinvar::test
