// Stop at a hundred random moments of runs against real peers on loopback (tftpd-hpa and
// snmpd on 127.0.7.10; on 127.0.7.11 a tftpd-hpa that refuses the file and no agent, so the
// version queries run out): after each Stop the table stays as it was,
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

#include "devices/ProgressText.h"
#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/SnmpdFixture.h"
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

class Ending final : public RunFrontEnd {
public:
    void ShowMessage(const std::string&) override {}
    void SetButtonCaption(const std::string&) override {}
    void RunFinished() override {
        const std::lock_guard lock(m_mutex);
        ++m_finished;
        m_changed.notify_all();
    }
    int Finished() {
        const std::lock_guard lock(m_mutex);
        return m_finished;
    }
    bool WaitForFinish(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_finished >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_finished = 0;
};

// Counts the table's changes, so a late write after Stop shows even when it restores a value.
class ChangeCounter final : public DeviceTableObserver {
public:
    void CellChanged(int, int, const DeviceRowSnapshot&) override { ++changes; }
    void RowInserted(int) override {}
    void AllRowsRemoved() override {}
    std::atomic<long> changes{0};
};

std::vector<DeviceRowSnapshot> Rows(const DeviceTable& table) {
    std::vector<DeviceRowSnapshot> rows(static_cast<std::size_t>(table.GetDeviceCount()));
    for (int row = 0; row < table.GetDeviceCount(); ++row) {
        table.GetRow(row, rows[static_cast<std::size_t>(row)]);
    }
    return rows;
}

bool Same(const std::vector<DeviceRowSnapshot>& a, const std::vector<DeviceRowSnapshot>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].texts != b[i].texts || a[i].progress.caption != b[i].progress.caption ||
            a[i].progress.percent != b[i].progress.percent ||
            a[i].progress.shown != b[i].progress.shown) {
            return false;
        }
    }
    return true;
}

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

    DeviceTable table;
    AccessTable access;
    SharedPath firmware;
    firmware.Set(dir.File("firmware.bin"));
    for (const char* address : {kDevice, kRefusing}) {
        table.InsertDevice(table.GetDeviceCount(), address);
        access.Set(address, "lab:secret");
    }
    ChangeCounter counter;
    table.SetObserver(&counter);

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
    timing.monitorPoll = 10ms;
    Ending ending;
    SystemClock clock;
    UpgradeRun run({table, access, firmware, ending, clock, MakeNetworkServices(settings), timing});

    // A whole run first: how long it takes sets the range of the stop moments.
    auto started = Clock::now();
    run.StartStop();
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
        run.StartStop();
        ASSERT_TRUE(run.IsRunning()) << "Start did nothing";
        std::this_thread::sleep_for(at);
        const int row = run.CurrentRow();
        const auto stopAt = Clock::now();
        run.Stop();
        const auto afterStop = Rows(table);
        const long changesAtStop = counter.changes.load();
        ASSERT_FALSE(run.IsRunning());
        ASSERT_TRUE(run.WaitForThreads(2s)) << "the stopped run's threads did not end";
        longestStopUs = std::max<long>(
            longestStopUs,
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stopAt).count());
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(Same(afterStop, Rows(table))) << "the table changed after Stop";
        EXPECT_EQ(counter.changes.load(), changesAtStop) << "the table changed after Stop";
        EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors) << "descriptors left open";
        EXPECT_EQ(CountEntries("/proc/self/task"), threads) << "threads left running";
        DeviceRowSnapshot snapshot;
        table.GetRow(std::max(row, 0), snapshot);
        ++stoppedIn[row < 0 ? std::string("(ended)")
                            : std::to_string(row) + " " + snapshot.progress.caption];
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
    std::printf("seed %u, whole run %ld us, stops by row and stage: %s\n", seed,
                static_cast<long>(whole.count()), where.c_str());

    // After all that, a run still goes through to its end with the image intact. tftpd-hpa
    // leaves the first write request after an abandoned transfer unanswered (seen with a
    // plain socket client too), so the run may need a second go: that one fails honestly.
    std::string shown;
    for (int go = 0; go < 3 && shown != "Upgrade complete"; ++go) {
        ASSERT_EQ(::truncate(tftp.StoredPath("admin_secret").c_str(), 0), 0);
        const int finished = ending.Finished();
        run.StartStop();
        ASSERT_TRUE(ending.WaitForFinish(finished + 1, 30s));
        ASSERT_TRUE(run.WaitForThreads(5s));
        DeviceRowSnapshot first;
        table.GetRow(0, first);
        shown = FormatProgressText(first.progress.caption, first.progress.percent);
        RecordProperty("final_run_" + std::to_string(go), shown);
        if (shown != "Upgrade complete") {
            EXPECT_EQ(shown, "Device not response");
        }
    }
    EXPECT_EQ(shown, "Upgrade complete");
    ExpectStored(tftp.StoredPath("admin_secret"), image);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    table.SetObserver(nullptr);
}

}  // namespace
}  // namespace plinvar
