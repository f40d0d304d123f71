// A run whose front end keeps a record: no packet goes to a device before the record holds it,
// and the run's news waits in a bounded queue, never dropped.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "RunFakes.h"
#include "fakes/ChildProcess.h"
#include "fakes/TestAddress.h"
#include "run/UpgradeRun.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;

// A front end that keeps a record: it takes the run's news on the test's thread and tells the
// run how far its record has got only when the test says so.
class FakeRecord final : public RunObserver {
public:
    void RunEventsWaiting() override {
        {
            std::lock_guard lock(m_mutex);
            m_waiting = true;
        }
        m_changed.notify_all();
    }

    // The events that wait, once the run has said some do; empty after ten seconds without.
    std::vector<RunEvent> Take(UpgradeRun& run) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [this] { return m_waiting; });
        m_waiting = false;
        lock.unlock();
        return run.TakeEvents();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
};

class RecordGateTest : public ::testing::Test {
protected:
    void SetUp() override { m_firmware = m_dir.File("firmware.bin"); }

    void AddDevice(const std::string& address, test::FakeDevice device = {}) {
        m_devices.push_back({test::Address(address), {}, SplitAccessString("public:secret")});
        m_network.devices[address] = std::move(device);
    }
    std::unique_ptr<UpgradeRun> MakeRun(std::size_t mostEventsWaiting) {
        test::WriteFile(m_firmware, std::string(1000, 'x'));
        RunEnvironment environment{m_record, m_clock, m_network.Factory()};
        environment.mostEventsWaiting = mostEventsWaiting;
        return std::make_unique<UpgradeRun>(std::move(environment));
    }
    std::optional<StartRefusal> Start(UpgradeRun& run, RunPolicy policy = {}) {
        return run.Start(m_devices,
                         std::make_shared<const FirmwareImage>(LoadFirmwareImage(m_firmware)),
                         std::move(policy));
    }

    test::TempDir m_dir;
    std::string m_firmware;
    test::FakeClock m_clock;
    test::FakeNetwork m_network{m_clock};
    std::vector<Device> m_devices;
    FakeRecord m_record;
};

// Every packet to a device (its first version query included) leaves only once the record
// holds the device as taken up, and the restart watch begins only once the record holds it
// as holding the whole image.
TEST_F(RecordGateTest, NoPacketLeavesBeforeTheRecordHoldsTheDevice) {
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        AddDevice(address);
    }
    std::mutex mutex;
    std::map<std::string, std::uint64_t> takenAt;       // by address: the event's number
    std::map<std::string, std::uint64_t> restartingAt;  // the same for the restart watch
    std::uint64_t recorded = 0;
    std::vector<std::string> early;
    m_network.beforeEachCall = [&](const std::string& call, const std::string& address) {
        std::lock_guard lock(mutex);
        const auto& needed = call == "echo" ? restartingAt : takenAt;
        const auto found = needed.find(address);
        if (found == needed.end() || found->second > recorded) {
            early.push_back(call + " " + address);
        }
    };
    const auto run = MakeRun(RunEventQueue::kDefaultCapacity);
    run->SetRecordKept(true);
    RunPolicy policy;
    policy.parallel = 2;
    ASSERT_EQ(Start(*run, policy), std::nullopt);

    int upgraded = 0;
    bool finished = false;
    while (!finished) {
        const std::vector<RunEvent> events = m_record.Take(*run);
        ASSERT_FALSE(events.empty()) << "the run fell silent";
        std::lock_guard lock(mutex);
        for (const RunEvent& event : events) {
            const std::string& address = event.device.address.text;
            if (event.kind == RunEventKind::DeviceTaken) {
                takenAt[address] = event.sequence;
            } else if (event.kind == RunEventKind::StageChanged &&
                       event.device.stage == DeviceStage::Restarting) {
                restartingAt[address] = event.sequence;
            } else if (event.kind == RunEventKind::DeviceDone) {
                upgraded += event.device.outcome == Outcome::Upgraded;
            }
            finished = finished || event.kind == RunEventKind::RunFinished;
        }
        // Written: the run may go on.
        recorded = events.back().sequence;
        run->Recorded(recorded);
    }
    ASSERT_TRUE(run->WaitForThreads(5s));
    EXPECT_EQ(early, std::vector<std::string>()) << "packets sent ahead of the record";
    EXPECT_EQ(upgraded, 3);
}

// A lane waiting for the record is let go by Stop and by the device's own time limit, and
// sends nothing; a front end that keeps no record is never waited for.
TEST_F(RecordGateTest, StopAndTheTimeLimitEndTheWaitForTheRecord) {
    AddDevice("10.0.0.1");
    std::atomic<int> calls{0};
    m_network.beforeEachCall = [&](const std::string&, const std::string&) { ++calls; };
    enum class Ending { Stop, TimeLimit, NoRecord };
    for (const Ending ending : {Ending::Stop, Ending::TimeLimit, Ending::NoRecord}) {
        calls = 0;
        const auto run = MakeRun(RunEventQueue::kDefaultCapacity);
        run->SetRecordKept(ending != Ending::NoRecord);
        RunPolicy policy;
        if (ending == Ending::TimeLimit) {
            policy.deviceTimeout = 20ms;
        }
        ASSERT_EQ(Start(*run, policy), std::nullopt);
        // Nothing is ever confirmed.
        std::vector<RunEvent> seen = m_record.Take(*run);
        while (seen.size() < 2) {
            const std::vector<RunEvent> more = m_record.Take(*run);
            ASSERT_FALSE(more.empty()) << "the run fell silent";
            seen.insert(seen.end(), more.begin(), more.end());
        }
        EXPECT_EQ(seen[0].kind, RunEventKind::RunBegan);
        EXPECT_EQ(seen[1].kind, RunEventKind::DeviceTaken);
        if (ending == Ending::Stop) {
            run->Stop();
        }
        while (seen.back().kind != RunEventKind::RunFinished &&
               seen.back().kind != RunEventKind::RunStopped) {
            const std::vector<RunEvent> more = m_record.Take(*run);
            ASSERT_FALSE(more.empty()) << "the run fell silent";
            seen.insert(seen.end(), more.begin(), more.end());
        }
        ASSERT_TRUE(run->WaitForThreads(5s));
        switch (ending) {
            case Ending::Stop:
                EXPECT_EQ(seen.back().kind, RunEventKind::RunStopped);
                EXPECT_EQ(calls, 0);
                break;
            case Ending::TimeLimit: {
                const RunEvent& done = seen[seen.size() - 2];
                ASSERT_EQ(done.kind, RunEventKind::DeviceDone);
                EXPECT_EQ(done.device.failure, DeviceFailure::DeviceTimedOut);
                EXPECT_EQ(calls, 0);
                break;
            }
            case Ending::NoRecord:
                EXPECT_EQ(seen[seen.size() - 2].device.outcome, Outcome::Upgraded);
                EXPECT_GT(calls, 0);
                break;
        }
    }
}

// Lanes that outrun the front end wait for room: no batch is larger than the bound, and every
// event arrives, numbered without a gap.
TEST_F(RecordGateTest, LanesWaitForRoomAndNoEventIsLost) {
    for (int i = 1; i <= 6; ++i) {
        AddDevice("10.0.0." + std::to_string(i));
    }
    const auto run = MakeRun(3);
    RunPolicy policy;
    policy.parallel = 3;
    ASSERT_EQ(Start(*run, policy), std::nullopt);
    std::vector<RunEvent> seen;
    while (seen.empty() || seen.back().kind != RunEventKind::RunFinished) {
        const std::vector<RunEvent> events = m_record.Take(*run);
        ASSERT_FALSE(events.empty()) << "the run fell silent";
        // The run's last word is queued beyond the bound.
        EXPECT_LE(events.size(), events.back().kind == RunEventKind::RunFinished ? 4u : 3u);
        seen.insert(seen.end(), events.begin(), events.end());
    }
    ASSERT_TRUE(run->WaitForThreads(5s));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].sequence, seen[i - 1].sequence + 1) << i;
    }
    std::map<std::string, std::vector<RunEventKind>> byDevice;
    for (const RunEvent& event : seen) {
        if (event.kind != RunEventKind::RunBegan && event.kind != RunEventKind::RunFinished) {
            byDevice[event.device.address.text].push_back(event.kind);
        }
    }
    ASSERT_EQ(byDevice.size(), 6u);
    for (const auto& [address, kinds] : byDevice) {
        EXPECT_EQ(kinds.front(), RunEventKind::DeviceTaken) << address;
        EXPECT_EQ(kinds.back(), RunEventKind::DeviceDone) << address;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), RunEventKind::VersionRead), 2) << address;
    }
}

// Lanes stuck on a full queue that nobody reads are woken by Stop: the run's threads end and
// its last word is that it was stopped.
TEST_F(RecordGateTest, StopWakesLanesWaitingForRoom) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    const auto run = MakeRun(1);
    RunPolicy policy;
    policy.parallel = 2;
    ASSERT_EQ(Start(*run, policy), std::nullopt);
    // One lane's news fills the queue; with the version asked, that lane is on its way to a
    // full queue too, as the other already is.
    for (int i = 0;
         i < 10'000 && m_network.Queries("10.0.0.1") + m_network.Queries("10.0.0.2") == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    run->Stop();
    ASSERT_TRUE(run->WaitForThreads(5s)) << "a lane still waits for room";
    const std::vector<RunEvent> events = run->TakeEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, RunEventKind::RunStopped);
    EXPECT_LE(events.size(), 2u);
}

// The queue itself: a push that finds it full waits, and goes in once there is room; Close
// lets a waiting push go with its event refused.
TEST(RunEventQueue, AFullQueueHoldsPushesUntilTakenOrClosed) {
    auto waitForPusher = [](const RunEventQueue& queue) {
        for (int i = 0; i < 10'000 && queue.PushersWaiting() == 0; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return queue.PushersWaiting() == 1;
    };
    RunEvent event;
    event.run = 7;
    for (const bool close : {false, true}) {
        RunEventQueue queue(2);
        queue.Open(7, false);
        bool wasEmpty = false;
        EXPECT_EQ(queue.Push(event, wasEmpty), std::optional<std::uint64_t>(1));
        EXPECT_TRUE(wasEmpty);
        EXPECT_EQ(queue.Push(event, wasEmpty), std::optional<std::uint64_t>(2));
        std::optional<std::uint64_t> third = 0;
        std::thread pusher([&] {
            bool empty = false;
            third = queue.Push(event, empty);
        });
        ASSERT_TRUE(waitForPusher(queue));
        std::vector<RunEvent> taken;
        if (close) {
            queue.Close(7, RunEventKind::RunStopped);
        } else {
            taken = queue.Take();
        }
        pusher.join();
        EXPECT_EQ(queue.PushersWaiting(), 0);
        if (close) {
            EXPECT_EQ(third, std::nullopt) << "a stopped run's news is refused";
            taken = queue.Take();
            ASSERT_EQ(taken.size(), 3u);
            EXPECT_EQ(taken.back().kind, RunEventKind::RunStopped);
        } else {
            EXPECT_EQ(third, std::optional<std::uint64_t>(3));
            EXPECT_EQ(taken.size(), 2u);
            EXPECT_EQ(queue.Take().size(), 1u);
        }
    }
}

}  // namespace
}  // namespace plinvar
