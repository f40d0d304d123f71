/*
 * Runs whole upgrades over fake devices to check what each RunPolicy setting changes: parallel
 * lanes, the time limit per device, the failure cap, the expected version and skipping current
 * devices. A test adds devices, scripts the fake network to answer, reject or block at a chosen
 * point, and then lets the run end or stops it. The results are read from the event log and the
 * recorded uploads. Rows, device indexes and addresses line up because devices are added in order
 * to an empty list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>

#include "RunFixture.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using test::BlockAt;
using test::FakeDevice;

// Indexes count from 0 and addresses from 1: index 0 is 10.0.0.1.
std::string AddressOf(int index) {
    return "10.0.0." + std::to_string(index + 1);
}

class RunPolicyTest : public UpgradeRunTest {
protected:
    void AddDevices(int count, FakeDevice device = {}) {
        for (int i = 0; i < count; ++i) {
            AddDevice(AddressOf(i), device);
        }
    }
    // The most devices taken up and not yet done at any point of the run's events.
    int MostInFlight() const {
        // Walks the log in order, adding one for a device taken and subtracting one for a device
        // done. Taken, taken, done, taken gives 1, 2, 1, 2, so the result is 2. A device left open
        // by a stop is never subtracted.
        int inFlight = 0;
        int most = 0;
        for (const auto& entry : m_log.Entries()) {
            if (entry.event.kind == RunEventKind::DeviceTaken) {
                most = std::max(most, ++inFlight);
            } else if (entry.event.kind == RunEventKind::DeviceDone) {
                --inFlight;
            }
        }
        return most;
    }
};

// Holds each upload until `width` uploads are under way at once (or a few seconds passed,
// so a run that never gets there fails instead of hanging).
class UploadGate {
public:
    explicit UploadGate(int width) : m_width(width) {}
    void Pass() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        ++m_inside;
        // The peak is noted on arrival, before the wait, so uploads that overlap are seen even if
        // the wait runs out.
        m_most = std::max(m_most, m_inside);
        m_changed.notify_all();
        // Rounds the arrival number up to a full group. With a width of 4, arrivals 1 to 4 wait
        // for the fourth and arrivals 5 to 8 for the eighth. The number of uploads should be a
        // multiple of the width, or the last group sits out the whole 5 seconds.
        const int round = (m_arrived + m_width - 1) / m_width;
        m_changed.wait_for(lock, 5s, [&] { return m_arrived >= round * m_width; });
        --m_inside;
    }
    int Most() const {
        std::lock_guard lock(m_mutex);
        return m_most;
    }

private:
    const int m_width;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    int m_inside = 0;
    int m_most = 0;
};

TEST_F(RunPolicyTest, ParallelLanesUpgradeEveryDeviceOnceWithAtMostNInFlight) {
    // Eight devices fill two complete rounds of the gate of four.
    AddDevices(8);
    UploadGate gate(4);
    m_network.duringUpload = [&gate](const UploadProgress&) { gate.Pass(); };
    RunToEnd({.parallel = 4});

    // The gate shows that four uploads really overlapped; the event count below shows that no
    // fifth device was taken up meanwhile.
    EXPECT_EQ(gate.Most(), 4);
    EXPECT_EQ(MostInFlight(), 4);
    std::set<std::string> uploaded;
    for (const auto& upload : m_network.Uploads()) {
        uploaded.insert(upload.address);
    }
    // Eight different addresses in exactly eight uploads means none was missed and none was
    // written twice.
    EXPECT_EQ(uploaded.size(), 8u);
    EXPECT_EQ(m_network.Uploads().size(), 8u);
    const auto done = m_log.Done();
    ASSERT_EQ(done.size(), 8u);
    for (const auto& device : done) {
        EXPECT_EQ(device.outcome, Outcome::Upgraded) << device.address.text;
    }
    EXPECT_EQ(m_log.Finished(), 1);
    EXPECT_EQ(m_log.Entries().back().event.kind, RunEventKind::RunFinished);
}

TEST_F(RunPolicyTest, StopEndsEveryDeviceInFlightAndTakesNoOther) {
    AddDevices(6);
    m_network.blockAt = BlockAt::Upload;
    ASSERT_EQ(Start({.parallel = 3}), std::nullopt);
    // Three lanes, each blocked in its device's upload.
    for (int i = 0; i < 5000 && m_network.Uploads().size() < 3; ++i) {
        // Polls in real time with a bounded number of tries, so a lane that never gets to its
        // upload fails the test instead of hanging it.
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(m_network.Uploads().size(), 3u);
    m_run->Stop();
    ASSERT_TRUE(m_run->WaitForThreads(5s));

    EXPECT_EQ(m_log.StartedRows().size(), 3u);
    // A device stopped in the middle of its upload gets no DeviceDone event and no outcome;
    // RunStopped is the last thing published.
    EXPECT_TRUE(m_log.Done().empty());
    const auto entries = m_log.Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().event.kind, RunEventKind::RunStopped);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_log.Last(row).outcome, std::nullopt) << "left open: row " << row;
    }
}

// The counterpart of the test above: once the image is uploaded, a stop must still report the
// device, because it may already be restarting with the new firmware.
TEST_F(RunPolicyTest, StopAfterUploadsReportsEachUploadedDeviceInFlight) {
    AddDevices(4);
    m_network.blockAt = BlockAt::EchoAttempt;
    ASSERT_EQ(Start({.parallel = 2}), std::nullopt);
    for (int i = 0; i < 5000 && m_network.EchoAttempts() < 2; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(m_network.EchoAttempts(), 2);
    m_run->Stop();
    ASSERT_TRUE(m_run->WaitForThreads(5s));

    const auto done = m_log.Done();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& device : done) {
        EXPECT_EQ(device.outcome, Outcome::InterruptedAfterUpload);
    }
    EXPECT_EQ(m_log.Entries().back().event.kind, RunEventKind::RunStopped);
}

// The parameter is the point in the turn at which every device blocks.
class DeviceTimeLimit : public RunPolicyTest, public ::testing::WithParamInterface<BlockAt> {};

// A wait that would last until the run stops ends at the device's limit instead; the next
// device still gets its whole turn.
TEST_P(DeviceTimeLimit, EndsTheDeviceFailedAndTheRunGoesOn) {
    AddDevices(2);
    m_network.blockAt = GetParam();
    RunToEnd({.deviceTimeout = 20ms});

    const auto done = m_log.Done();
    ASSERT_EQ(done.size(), 2u);
    for (const auto& device : done) {
        EXPECT_EQ(device.outcome, Outcome::Failed) << device.address.text;
        EXPECT_EQ(device.failure, DeviceFailure::DeviceTimedOut) << device.address.text;
        // The result carries the limit that was applied.
        EXPECT_EQ(device.timeLimit, 20ms);
    }
    // Blocking at the echo or the response query comes after the upload, so the failed device must
    // still say that it has the image. At the other two points it must not.
    EXPECT_EQ(done[0].uploaded,
              GetParam() == BlockAt::EchoAttempt || GetParam() == BlockAt::ResponseQuery);
    EXPECT_EQ(m_log.Finished(), 1);
}

INSTANTIATE_TEST_SUITE_P(RunPolicyTest, DeviceTimeLimit,
                         ::testing::Values(BlockAt::OldVersionQuery, BlockAt::Upload,
                                           BlockAt::EchoAttempt, BlockAt::ResponseQuery));

// The new version read just before the limit runs out is the device's result: the pause that
// follows the answer is not waited for first.
TEST_F(RunPolicyTest, TimeLimitKeepsTheNewVersionReadBeforeIt) {
    AddDevices(1);
    m_network.blockAt = BlockAt::ResponsePause;
    RunToEnd({.deviceTimeout = 20ms});
    const auto done = m_log.Done();
    ASSERT_EQ(done.size(), 1u);
    // The limit does run out here, yet the outcome is Upgraded and not a timeout, because the
    // answer was already in hand.
    EXPECT_EQ(done[0].outcome, Outcome::Upgraded);
    EXPECT_EQ(done[0].newVersion, "2.0");
    EXPECT_EQ(done[0].failure, std::nullopt);
}

TEST_F(RunPolicyTest, TimeLimitLeavesATurnThatEndsInTimeAlone) {
    AddDevices(2);
    RunToEnd({.deviceTimeout = 1h});
    for (const auto& device : m_log.Done()) {
        EXPECT_EQ(device.outcome, Outcome::Upgraded);
    }
}

// The parameter is the number of devices without success after which no more are taken up.
class MaxFailures : public RunPolicyTest, public ::testing::WithParamInterface<int> {};

// Rows 1 and 3 fail, row 2 stays unchanged, which is no success either.
TEST_P(MaxFailures, StopsTakingUpDevicesAtTheCap) {
    AddDevices(6);
    for (int i : {1, 3}) {
        m_network.devices[AddressOf(i)].uploadResult = UploadResult::Rejected;
    }
    // A single scripted version is given for every query, so this device answers "1.0" before and
    // after its upload.
    m_network.devices[AddressOf(2)].versions = {"1.0"};
    const int cap = GetParam();
    RunToEnd({.maxFailures = cap});

    std::vector<int> started = {0, 1, 2, 3, 4, 5};
    // Row 0 succeeds and rows 1, 2 and 3 each count towards the cap. A cap of 1 is reached at row
    // 1, so rows 0 and 1 start; a cap of 2 adds row 2, and a cap of 3 adds row 3.
    started.resize(cap == 1 ? 2 : cap == 2 ? 3 : 4);
    EXPECT_EQ(m_log.StartedRows(), started);
    EXPECT_EQ(m_log.Finished(), 1);
}

INSTANTIATE_TEST_SUITE_P(RunPolicyTest, MaxFailures, ::testing::Values(1, 2, 3));

// One line of the table below: what the device answers, whether current devices are skipped, and
// the result that must follow.
struct ExpectCase {
    const char* name;
    std::vector<std::optional<std::string>> versions;  // old, then the answers after
    bool skipCurrent;
    Outcome outcome;
    std::optional<DeviceFailure> failure;
    bool uploads;
};

class ExpectVersion : public RunPolicyTest, public ::testing::WithParamInterface<ExpectCase> {};

TEST_P(ExpectVersion, DecidesTheOutcome) {
    const ExpectCase& c = GetParam();
    AddDevice("10.0.0.1", {.versions = c.versions});
    RunToEnd({.expectVersion = "2.0", .skipCurrent = c.skipCurrent});

    const DeviceState device = Last(0);
    EXPECT_EQ(device.outcome, c.outcome);
    EXPECT_EQ(device.failure, c.failure);
    // Zero uploads is what tells a skipped device from one that was written again with the same
    // version.
    EXPECT_EQ(m_network.Uploads().size(), c.uploads ? 1u : 0u);
    // The expected version is recorded in every case, including the one that uploads nothing.
    EXPECT_EQ(device.expectedVersion, "2.0");
}

// Stands for a version query that gets no answer.
const std::optional<std::string> kSilent = std::nullopt;

// An expected version makes the verdict stricter and simpler: another version or the old one to
// the end is Failed, and the expected one is Upgraded even if the old version was unknown or
// already the same. Skipping applies only when the old version was read and matches. The function
// at the end makes each case's name part of the test name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RunPolicyTest, ExpectVersion,
    ::testing::Values(
        ExpectCase{"ExpectedAfter", {"1.0", "2.0"}, false, Outcome::Upgraded, std::nullopt, true},
        ExpectCase{"OtherVersionAfter",
                   {"1.0", "3.0"},
                   false,
                   Outcome::Failed,
                   DeviceFailure::UnexpectedVersion,
                   true},
        ExpectCase{"OldVersionToTheEnd",
                   {"1.0"},
                   false,
                   Outcome::Failed,
                   DeviceFailure::UnexpectedVersion,
                   true},
        ExpectCase{
            "UnknownOldIsFine", {kSilent, "2.0"}, false, Outcome::Upgraded, std::nullopt, true},
        ExpectCase{"UnknownOldOtherAfter",
                   {kSilent, "3.0"},
                   false,
                   Outcome::Failed,
                   DeviceFailure::UnexpectedVersion,
                   true},
        ExpectCase{
            "SilentAfter", {"1.0", kSilent}, false, Outcome::Failed, DeviceFailure::NotBack, true},
        ExpectCase{"CurrentIsWrittenAgainWithoutSkip",
                   {"2.0"},
                   false,
                   Outcome::Upgraded,
                   std::nullopt,
                   true},
        ExpectCase{"CurrentIsLeftAloneWithSkip",
                   {"2.0"},
                   true,
                   Outcome::AlreadyCurrent,
                   std::nullopt,
                   false},
        ExpectCase{
            "SkipStillUpgradesOthers", {"1.0", "2.0"}, true, Outcome::Upgraded, std::nullopt, true},
        ExpectCase{"SkipNeedsAKnownVersion",
                   {kSilent, "2.0"},
                   true,
                   Outcome::Upgraded,
                   std::nullopt,
                   true}),
    [](const auto& param) { return std::string(param.param.name); });

// With no expected version there is nothing to call current, so the device is upgraded from 2.0 to
// 3.0 as usual.
TEST_F(RunPolicyTest, SkipCurrentWithoutExpectedVersionChangesNothing) {
    AddDevice("10.0.0.1", {.versions = {"2.0", "3.0"}});
    RunToEnd({.skipCurrent = true});
    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
}

}  // namespace
}  // namespace plinvar
