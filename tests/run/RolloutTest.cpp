#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "RunFixture.h"
#include "present/FailureWords.h"
#include "present/ReportEntries.h"
#include "run/LongestWait.h"
#include "run/Rollout.h"
#include "run/RunLedger.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using test::FakeDevice;

struct WaveCase {
    const char* waves;
    int devices;
    std::vector<int> sizes;
};

// Counts as given, percentages of the whole campaign rounded down (at least one device), the
// last size repeating, the last wave holding what is left.
TEST(WaveSizes, FollowTheListOfSizes) {
    const WaveCase cases[] = {
        {"1,10%,100%", 25, {1, 2, 22}},
        {"1,10%,100%", 3, {1, 1, 1}},
        {"1,10%,100%", 1, {1}},
        {"2", 5, {2, 2, 1}},
        {"30%", 5, {1, 1, 1, 1, 1}},
        {"50%", 5, {2, 2, 1}},
        {"10%", 0, {}},
        {"1,5,100%", 4, {1, 3}},
        {"100%", 7, {7}},
    };
    for (const WaveCase& c : cases) {
        std::string error;
        const auto waves = ParseWaves(c.waves, error);
        ASSERT_TRUE(waves) << c.waves << ": " << error;
        EXPECT_EQ(WaveSizes(*waves, c.devices), c.sizes) << c.waves << " of " << c.devices;
        EXPECT_EQ(WavesText(*waves), c.waves);
    }
    EXPECT_EQ(WaveSizes({}, 4), std::vector<int>{4});
    EXPECT_EQ(WaveOfEach({{1, false}, {2, false}}, 5), (std::vector<int>{1, 2, 2, 3, 3}));
}

TEST(ParseWaves, RefusesWhatIsNoListOfSizes) {
    for (const char* bad :
         {"", "0", "0%", "101%", "1,,2", "1,", "-1", "+1", "a", "1.5", "10 %", "%", "5000000"}) {
        std::string error;
        EXPECT_FALSE(ParseWaves(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(Thresholds, AreExactPercentages) {
    struct Case {
        int count, of, percent;
        bool met, exceeded;
    };
    const Case cases[] = {
        {3, 3, 100, true, false}, {2, 3, 100, false, false}, {2, 3, 66, true, true},
        {2, 3, 67, false, false}, {0, 0, 100, true, false},  {0, 4, 0, true, false},
        {1, 10, 10, true, false}, {2, 10, 10, true, true},   {1, 1, 0, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaveMet(c.count, c.of, c.percent), c.met)
            << c.count << " of " << c.of << " at " << c.percent;
        EXPECT_EQ(FailureShareExceeded(c.count, c.of, c.percent), c.exceeded)
            << c.count << " of " << c.of << " at " << c.percent;
    }
    std::string error;
    EXPECT_EQ(ParsePercent("80%", error), 80);
    EXPECT_EQ(ParsePercent("0", error), 0);
    for (const char* bad : {"101", "-1", "", "%", "8 0", "1e2"}) {
        EXPECT_FALSE(ParsePercent(bad, error)) << bad;
    }
}

class RolloutRun : public UpgradeRunTest {
protected:
    static std::string AddressOf(int index) { return "10.0.0." + std::to_string(index + 1); }
    void AddDevices(int count, FakeDevice device = {}) {
        for (int i = 0; i < count; ++i) {
            AddDevice(AddressOf(i), device);
        }
    }
    void Fail(int index) {
        m_network.devices[AddressOf(index)].uploadResult = UploadResult::Rejected;
    }
    std::vector<RunEvent> EventsOf(RunEventKind kind) const {
        std::vector<RunEvent> found;
        for (const auto& entry : m_log.Entries()) {
            if (entry.event.kind == kind) {
                found.push_back(entry.event);
            }
        }
        return found;
    }
    // The run's report as a front end's ledger keeps it from the run's events.
    std::vector<ReportEntry> Report(const RunPolicy& policy) const {
        RunLedger ledger;
        ledger.SetList(m_devices);
        std::vector<DeviceAddress> addresses;
        for (const Device& device : m_devices) {
            addresses.push_back(device.address);
        }
        const auto entries = m_log.Entries();
        ledger.BeginRun(entries.empty() ? 0 : entries.front().event.run, addresses, policy.waves);
        for (const auto& entry : entries) {
            ledger.Apply(entry.event);
        }
        return RunReportOf(ledger, CredentialMask{}, "");
    }
    bool WaitFor(RunEventKind kind) const {
        for (int i = 0; i < 5000; ++i) {
            if (!EventsOf(kind).empty()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
};

// Waves go in list order, each after the one before has ended, even with lanes to spare; a
// wave below its threshold stops the campaign, and the devices left say why.
TEST_F(RolloutRun, AShortWaveStopsTheCampaign) {
    AddDevices(8);
    Fail(2);  // in the second wave, of two devices
    const RunPolicy policy{.parallel = 4, .waves = {{1, false}, {25, true}}};
    RunToEnd(policy);

    // The second wave's two devices go to two lanes at once: either may tell it first.
    std::vector<int> started = m_log.StartedRows();
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2}));
    // The second wave starts only once the first has ended.
    std::int64_t firstDone = -1;
    for (const auto& entry : m_log.Entries()) {
        if (entry.event.kind == RunEventKind::DeviceDone && entry.row == 0) {
            firstDone = static_cast<std::int64_t>(entry.event.sequence);
        }
        if (entry.event.kind == RunEventKind::DeviceTaken && entry.row == 1) {
            EXPECT_GT(static_cast<std::int64_t>(entry.event.sequence), firstDone);
        }
    }
    const auto waves = EventsOf(RunEventKind::WaveEnded);
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_EQ(waves[0].wave.succeeded, 1);
    EXPECT_TRUE(waves[0].wave.met);
    EXPECT_EQ(waves[1].wave.devices, 2);
    EXPECT_EQ(waves[1].wave.succeeded, 1);
    EXPECT_FALSE(waves[1].wave.met);
    const auto halts = EventsOf(RunEventKind::RunHalted);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(*halts[0].halt, (RunHalt{HaltCause::WaveShort, 2, 100}));
    EXPECT_EQ(Last(1).wave, 2);
    EXPECT_EQ(m_log.Finished(), 1);

    const std::vector<ReportEntry> report = Report(policy);
    ASSERT_EQ(report.size(), 8u);
    const int waveOf[] = {1, 2, 2, 3, 3, 4, 4, 5};
    for (std::size_t i = 0; i < report.size(); ++i) {
        EXPECT_EQ(report[i].wave, waveOf[i]) << i;
    }
    EXPECT_EQ(report[2].outcome, "failed");
    for (std::size_t i = 3; i < report.size(); ++i) {
        EXPECT_EQ(report[i].outcome, "not_started");
        EXPECT_EQ(report[i].reason, "wave 2 fell short of its success threshold of 100%");
    }
}

TEST_F(RolloutRun, AWaveAtItsThresholdLetsTheNextOneStart) {
    AddDevices(6);
    Fail(1);
    RunToEnd({.waves = {{50, true}}, .waveSuccessPercent = 66});
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(EventsOf(RunEventKind::RunHalted).empty());
    const auto waves = EventsOf(RunEventKind::WaveEnded);
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_TRUE(waves[1].wave.last);
}

TEST_F(RolloutRun, AFailureShareAboveTheLimitStopsTakingUpDevices) {
    AddDevices(10);
    Fail(3);
    Fail(4);
    // 1 of 4 is 25 %, not above; 2 of 5 is 40 %, above.
    RunToEnd({.maxFailurePercent = 30});
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1, 2, 3, 4}));
    const auto halts = EventsOf(RunEventKind::RunHalted);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(HaltReason(*halts[0].halt), "more than 30% of the devices taken up failed");
}

// Each turn takes about four minutes of the run's clock; the limit of a turn is ten. In a
// window that closes 19 minutes after the start, a device is taken up only while ten minutes
// are left: at 0, about 4 and 8 minutes, not at 12.
TEST_F(RolloutRun, NoDeviceIsTakenUpWhoseTurnCouldNotEndInTheWindow) {
    FakeDevice slow;
    slow.restart = FakeDevice::Restart{1min, 3min, "2.0"};
    AddDevices(5, slow);
    const auto now = std::chrono::system_clock::now();
    const RunPolicy policy{.deviceTimeout = 10min, .window = RunWindow{now - 1h, now + 19min}};
    RunToEnd(policy);

    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1, 2}));
    for (int row : {0, 1, 2}) {
        EXPECT_EQ(Last(row).outcome, Outcome::Upgraded) << row;
    }
    const auto report = Report(policy);
    EXPECT_EQ(report[3].outcome, "not_started");
    EXPECT_EQ(report[3].reason, "maintenance window closed");
    EXPECT_EQ(report[4].reason, "maintenance window closed");
    EXPECT_EQ(report[2].reason, "");
}

// Without a time limit a turn is planned as long as the run's waits let it last: a window
// that closes a minute short of that takes no device up, one that closes a minute after it
// takes up the first (whose turn of about four minutes leaves too little for the second).
TEST_F(RolloutRun, WithoutATimeLimitATurnIsPlannedAsLongAsTheWaitsAllow) {
    const std::chrono::milliseconds longest = LongestTurn({}, {}, std::nullopt, true);
    const struct {
        std::chrono::minutes margin;
        std::vector<int> started;
    } cases[] = {{-1min, {}}, {1min, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.margin.count());
        ClearDevices();
        m_log.Reset();
        FakeDevice slow;
        slow.restart = FakeDevice::Restart{1min, 3min, "2.0"};
        AddDevices(2, slow);
        const auto now = std::chrono::system_clock::now();
        RunToEnd({.window = RunWindow{now - 1h, now + longest + c.margin}});
        EXPECT_EQ(m_log.StartedRows(), c.started);
    }
}

TEST_F(RolloutRun, ARunBeforeItsWindowWaitsForItOrEndsAtOnce) {
    AddDevices(2);
    const auto now = std::chrono::system_clock::now();
    const RunWindow window{now + 2h, now + 4h};
    RunToEnd({.window = window, .waitForWindow = false});
    EXPECT_TRUE(m_log.StartedRows().empty());
    EXPECT_EQ(Report({})[1].reason, "maintenance window closed");
    EXPECT_EQ(m_clock.NowMs(), 0);

    m_log.Reset();
    RunToEnd({.window = window});
    ASSERT_EQ(EventsOf(RunEventKind::WindowWait).size(), 1u);
    EXPECT_EQ(EventsOf(RunEventKind::WindowWait)[0].window, window);
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1}));
    for (const auto& entry : m_log.Entries()) {
        if (entry.event.kind == RunEventKind::DeviceTaken) {
            EXPECT_GE(entry.atMs, std::chrono::milliseconds(2h).count() - 1000);
        }
    }
}

TEST_F(RolloutRun, StopEndsTheWaitForTheWindow) {
    AddDevices(1);
    m_clock.HoldPauses();
    const auto now = std::chrono::system_clock::now();
    ASSERT_EQ(Start({.window = RunWindow{now + 1h, now + 2h}}), std::nullopt);
    ASSERT_TRUE(WaitFor(RunEventKind::WindowWait));
    m_run->Stop();
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    EXPECT_TRUE(m_log.StartedRows().empty());
}

// Between waves the run waits for a person: going on starts the next wave, not going on
// leaves the rest untaken and says so.
TEST_F(RolloutRun, APauseBetweenWavesWaitsForTheAnswer) {
    AddDevices(3);
    const RunPolicy policy{.waves = {{1, false}}, .pauseBetweenWaves = true};
    ASSERT_EQ(Start(policy), std::nullopt);
    ASSERT_TRUE(WaitFor(RunEventKind::WaveEnded));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_log.StartedRows(), std::vector<int>{0});
    m_run->ContinueAfterWave(true);
    for (int i = 0; i < 5000 && EventsOf(RunEventKind::WaveEnded).size() < 2; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1}));
    m_run->ContinueAfterWave(false);
    ASSERT_TRUE(m_log.WaitForFinish());
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Report(policy)[2].reason, "not continued after wave 2");
}

}  // namespace
}  // namespace plinvar
