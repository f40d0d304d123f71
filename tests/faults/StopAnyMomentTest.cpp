// Stop at a hundred random moments of runs against real peers on loopback (tftpd-hpa and
// snmpd on 127.0.7.10; on 127.0.7.11 a tftpd-hpa that refuses the file and no agent, so the
// version queries run out), plain and with TFTP options, one device or both at a time:
// after each Stop nothing more of the run is told,
// every descriptor and thread of the run is released, and the next Start works. The seed
// is printed; PLINVAR_FAULT_SEED replays a failure.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/SnmpdFixture.h"
#include "fakes/TestAddress.h"
#include "fakes/TftpdFixture.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "127.0.7.10";
constexpr const char* kRefusing = "127.0.7.11";
constexpr int kStops = 100;

int CountEntries(const char* path) {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(dir);
    return count - 1;  // the directory stream's own descriptor or nothing; same every time
}

// Pulls the run's events as they come and keeps the count and what matters of them.
class EventTally final : public RunObserver {
public:
    void Attach(UpgradeRun* run) {
        const std::lock_guard lock(m_mutex);
        m_run = run;
    }
    void RunEventsWaiting() override {
        {
            const std::lock_guard lock(m_mutex);
            if (m_run == nullptr) {
                return;
            }
            for (const RunEvent& event : m_run->TakeEvents()) {
                ++m_events;
                if (event.kind == RunEventKind::RunFinished) {
                    ++m_finished;
                } else if (event.kind != RunEventKind::RunStopped &&
                           event.device.address.text == kDevice) {
                    m_firstRow = event.device;
                }
            }
        }
        m_changed.notify_all();
    }
    long Events() {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    int Finished() {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }
    DeviceState FirstRow() {
        const std::lock_guard lock(m_mutex);
        return m_firstRow;
    }
    bool WaitForFinish(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_finished >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    UpgradeRun* m_run = nullptr;
    long m_events = 0;
    int m_finished = 0;
    DeviceState m_firstRow;
};

void ExpectStored(const std::string& path, const std::string& image) {
    const std::string stored = test::ReadFile(path);
    const auto differs = std::mismatch(stored.begin(), stored.end(), image.begin(), image.end());
    EXPECT_TRUE(stored == image) << "stored " << stored.size() << " bytes of " << image.size()
                                 << ", first difference at byte "
                                 << (differs.first - stored.begin());
}

TEST(StopAnyMoment, HundredRandomStopsReleaseEverythingAndTheNextStartWorks) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "needs root: the peers bind ports 69 and 161, the echo a raw socket";
    }
    InitSnmpLibrary();
    test::TftpdFixture tftp;
    test::SnmpdFixture agent;
    test::TftpdFixture refusingTftp;
    ASSERT_TRUE(tftp.StartAllowingOnly(kDevice, "admin_secret"));
    ASSERT_TRUE(refusingTftp.StartAllowingOnly(kRefusing, "admin_other"));
    ASSERT_TRUE(agent.Start(kDevice, "lab", test::SnmpdValue::String("1.0.3"))) << agent.Error();

    test::TempDir dir;
    const std::string image = test::RandomImage(1'000'000, 5);
    ASSERT_TRUE(test::WriteFile(dir.File("firmware.bin"), image));

    const auto firmware =
        std::make_shared<const FirmwareImage>(LoadFirmwareImage(dir.File("firmware.bin")));
    std::vector<Device> devices;
    for (const char* address : {kDevice, kRefusing}) {
        devices.push_back({test::Address(address), {}, {"lab", "secret"}});
    }
    // Short waits, so one run passes every stage in about a second.
    NetworkSettings settings;
    settings.query.timeout = 60ms;
    settings.query.retries = 1;
    settings.upload.requestWait = 1000ms;
    settings.upload.blockWait = 500ms;
    RunTiming timing;
    timing.echoAttempts = 3;
    timing.echoPause = 50ms;
    timing.responseQueries = 2;
    timing.responsePause = 100ms;
    // Every other run uploads with TFTP options (tftpd-hpa takes blksize and tsize).
    const TransferOptions withOptions{1428, 8, true};
    EventTally ending;
    SystemClock clock;
    UpgradeRun run({ending, clock, MakeNetworkServices(settings), timing});
    ending.Attach(&run);

    // A whole run first: how long it takes sets the range of the stop moments.
    auto started = Clock::now();
    ASSERT_EQ(run.Start(devices, firmware), std::nullopt);
    ASSERT_TRUE(ending.WaitForFinish(1, 30s));
    const auto whole =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
    ASSERT_TRUE(run.WaitForThreads(5s));
    ExpectStored(tftp.StoredPath("admin_secret"), image);
    // Counted after a whole run, so that whatever the process sets up once on the first run
    // (a sanitizer's own thread) is in the count.
    const int descriptors = CountEntries("/proc/self/fd");
    const int threads = CountEntries("/proc/self/task");

    const char* given = std::getenv("PLINVAR_FAULT_SEED");
    const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                           : std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, whole.count() * 11 / 10);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (PLINVAR_FAULT_SEED replays it), whole run " +
                 std::to_string(whole.count()) + " us");
    RecordProperty("seed", std::to_string(seed));

    std::map<std::string, int> stoppedIn;
    long longestStopUs = 0;
    for (int i = 0; i < kStops; ++i) {
        const auto at = std::chrono::microseconds(moment(random));
        SCOPED_TRACE("stop " + std::to_string(i) + " after " + std::to_string(at.count()) + " us");
        // Every third run has both devices in flight at once.
        RunPolicy policy;
        policy.parallel = i % 3 == 0 ? 2 : 1;
        if (i % 2 == 1) {
            policy.transfer = withOptions;
        }
        ASSERT_EQ(run.Start(devices, firmware, policy), std::nullopt);
        ASSERT_TRUE(run.IsRunning()) << "Start did nothing";
        std::this_thread::sleep_for(at);
        const bool ended = !run.IsRunning();
        const auto stopAt = Clock::now();
        run.Stop();
        const long eventsAtStop = ending.Events();
        ASSERT_FALSE(run.IsRunning());
        ASSERT_TRUE(run.WaitForThreads(2s)) << "the stopped run's threads did not end";
        longestStopUs = std::max<long>(
            longestStopUs,
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stopAt).count());
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ending.Events(), eventsAtStop) << "the run told more after Stop";
        EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors) << "descriptors left open";
        EXPECT_EQ(CountEntries("/proc/self/task"), threads) << "threads left running";
        ++stoppedIn[ended ? std::string("(ended)")
                          : "first device's stage " +
                                std::to_string(static_cast<int>(ending.FirstRow().stage))];
        if (HasFailure()) {
            break;
        }
    }
    std::string where;
    for (const auto& [stage, count] : stoppedIn) {
        where += stage + ": " + std::to_string(count) + "; ";
    }
    RecordProperty("stopped_in", where);
    RecordProperty("longest_stop_to_threads_end_us", std::to_string(longestStopUs));
    std::printf("seed %u, whole run %ld us, stops by stage: %s\n", seed,
                static_cast<long>(whole.count()), where.c_str());

    // After all that, a run still goes through to its end with the image intact. tftpd-hpa
    // leaves the first write request after an abandoned transfer unanswered (seen with a
    // plain socket client too), so the run may need a second go: that one fails honestly.
    DeviceState first;
    // The agent keeps its version, so a good upload ends as unchanged.
    for (int go = 0; go < 3 && first.outcome != Outcome::Unchanged; ++go) {
        ASSERT_EQ(::truncate(tftp.StoredPath("admin_secret").c_str(), 0), 0);
        const int finished = ending.Finished();
        ASSERT_EQ(run.Start(devices, firmware), std::nullopt);
        ASSERT_TRUE(ending.WaitForFinish(finished + 1, 30s));
        ASSERT_TRUE(run.WaitForThreads(5s));
        first = ending.FirstRow();
        RecordProperty("final_run_" + std::to_string(go),
                       first.outcome ? FactsOf(*first.outcome).code : "none");
        if (first.outcome != Outcome::Unchanged) {
            EXPECT_EQ(first.failure, DeviceFailure::NoReply);
        }
    }
    EXPECT_EQ(first.outcome, Outcome::Unchanged);
    ExpectStored(tftp.StoredPath("admin_secret"), image);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    ending.Attach(nullptr);
}

}  // namespace
}  // namespace plinvar
