#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "RunFixture.h"
#include "fakes/ChildProcess.h"
#include "present/FailureWords.h"
#include "run/JudgeVersionAnswer.h"
#include "run/UpgradeRun.h"
#include "run/UpgradeWorker.h"
#include "transfer/ImageDigest.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using test::BlockAt;
using test::FakeDevice;

TEST(RunTiming, DefaultsAreTheProtocolOnes) {
    const RunTiming timing;
    EXPECT_EQ(timing.echoAttempts, 180);
    EXPECT_EQ(timing.echoPause, 1000ms);
    EXPECT_EQ(timing.fixedRestartPauses, 180);
    EXPECT_EQ(timing.fixedRestartPause, 1000ms);
    EXPECT_EQ(timing.responseQueries, 20);
    EXPECT_EQ(timing.responsePause, 2000ms);
    // 180 unanswered echo attempts of 1 s, each with its pause.
    EXPECT_EQ(timing.restartWatchLimit, 360s);
    EXPECT_EQ(timing.restartQueryInterval, 3s);
    EXPECT_EQ(timing.waitingInterval, 10s);
}

TEST(TrimLineFeeds, RemovesOnlyLineFeedsAtBothEnds) {
    EXPECT_EQ(TrimLineFeeds("1.0\n"), "1.0");
    EXPECT_EQ(TrimLineFeeds("\n\n1.0\n\n"), "1.0");
    EXPECT_EQ(TrimLineFeeds("1.0\r\n"), "1.0\r");
    EXPECT_EQ(TrimLineFeeds(" 1\n0 "), " 1\n0 ");
    EXPECT_EQ(TrimLineFeeds("\n\n"), "");
}

TEST(UploadPercent, IsTheWholePartOfTheQuotient) {
    EXPECT_EQ(UploadPercent(29, 100), 29);
    EXPECT_EQ(UploadPercent(58, 200), 29);
    EXPECT_EQ(UploadPercent(2, 3), 66);
    EXPECT_EQ(UploadPercent(1, 3), 33);
    EXPECT_EQ(UploadPercent(1, 512), 0);
    EXPECT_EQ(UploadPercent(32767, 32767), 100);
    EXPECT_EQ(UploadPercent(0, 0), 0);
    // No overflow at the largest image.
    EXPECT_EQ(UploadPercent(32766, 32767), 99);
}

TEST_F(UpgradeRunTest, StartRefusesWithoutDevicesOrFirmwareOrDuringARun) {
    EXPECT_EQ(Start(), StartRefusal::NoDevices);
    EXPECT_FALSE(m_run->IsRunning());

    AddDevice("10.0.0.1");
    m_firmware.clear();
    EXPECT_EQ(Start(), StartRefusal::NoFirmware);
    EXPECT_FALSE(m_run->IsRunning());
    EXPECT_TRUE(m_network.Uploads().empty());
    EXPECT_EQ(m_log.Count(), 0u);

    m_firmware = WriteImage("firmware.bin", 1000);
    m_network.blockAt = BlockAt::Upload;
    EXPECT_EQ(Start(), std::nullopt);
    EXPECT_EQ(Start(), StartRefusal::Running);
    m_run->Stop();
}

// The TFTP options are the run's own (the window's of the moment, plinvar-cli's options):
// every upload of that run asks for them, and the next run asks for its own.
TEST_F(UpgradeRunTest, EveryUploadAsksForItsRunsTransferOptions) {
    AddDevice("10.0.0.1", {.versions = {"1.0", "2.0"}});
    AddDevice("10.0.0.2", {.versions = {"1.0", "2.0"}});
    const TransferOptions options{1428, 16, true};
    RunPolicy policy;
    policy.parallel = 2;
    policy.transfer = options;
    RunToEnd(policy);
    ASSERT_EQ(m_network.Uploads().size(), 2u);
    for (const test::UploadRecord& upload : m_network.Uploads()) {
        EXPECT_EQ(upload.options, options) << upload.address;
    }
    EXPECT_EQ(Last(1).outcome, Outcome::Upgraded);

    ClearDevices();
    AddDevice("10.0.0.3", {.versions = {"1.0", "2.0"}});
    m_log.Reset();
    RunToEnd();
    ASSERT_EQ(m_network.Uploads().size(), 3u);
    EXPECT_EQ(m_network.Uploads().back().options, TransferOptions{}) << "plain TFTP by default";
}

// A device another run on this machine holds is not touched: its turn fails as this
// machine's fault, naming the other run, and the run goes on with the next device.
TEST_F(UpgradeRunTest, ADeviceAnotherRunHoldsIsLeftAloneAndNamed) {
    AddDevice("10.0.0.1", {.versions = {"1.0", "2.0"}});
    AddDevice("10.0.0.2", {.versions = {"1.0", "2.0"}});
    const DeviceLocks locks(m_dir.Path());
    m_network.locks = &locks;
    LockAttempt other = TryLockFile(locks.PathOf(m_devices[0].address));
    ASSERT_TRUE(other.lock.has_value()) << other.error;
    RunToEnd();

    EXPECT_EQ(Last(0).outcome, Outcome::Failed);
    EXPECT_EQ(Last(0).failure, DeviceFailure::LocalError);
    EXPECT_EQ(Last(0).localError, "another run on this machine (process " +
                                      std::to_string(::getpid()) + ") is upgrading the device");
    EXPECT_EQ(m_network.Queries("10.0.0.1"), 0);
    EXPECT_EQ(Last(1).outcome, Outcome::Upgraded);
    ASSERT_EQ(m_network.Uploads().size(), 1u);
    EXPECT_EQ(m_network.Uploads()[0].address, "10.0.0.2");
}

TEST_F(UpgradeRunTest, RunUpgradesEveryDeviceInOrderAndEndsByItself) {
    AddDevice("10.0.0.1", {.versions = {"1.0\n", "2.0\n"}});
    AddDevice("10.0.0.2", {.versions = {std::nullopt, "3.1"}}, "private:pw2");
    AddDevice("10.0.0.3", {.versions = {"", "\n4.0\n"}});  // a blank answer is no version
    AddDevice("10.0.0.4", {.versions = {"N/A", "N/A 2"}});
    RunToEnd();

    EXPECT_EQ(Last(0).oldVersion, "1.0");
    EXPECT_EQ(Last(0).newVersion, "2.0");
    EXPECT_EQ(Last(1).oldVersion, std::nullopt);
    EXPECT_TRUE(Last(1).oldVersionRead);
    EXPECT_EQ(Last(1).newVersion, "3.1");
    EXPECT_EQ(Last(2).oldVersion, "");  // shown as the device gave it
    EXPECT_EQ(Last(2).newVersion, "4.0");
    EXPECT_EQ(Last(3).oldVersion, "N/A");  // and so is one that reads "N/A"
    for (int row = 0; row < 4; ++row) {
        // Without a version from before, nothing proves the upgrade.
        const bool compared = row != 1 && row != 2;
        EXPECT_EQ(Last(row).outcome, compared ? Outcome::Upgraded : Outcome::NotVerified);
        EXPECT_EQ(Last(row).percent, 100);
        EXPECT_TRUE(Last(row).uploaded);
        EXPECT_FALSE(Last(row).failure);
    }
    const std::vector<DeviceStage> stages = {DeviceStage::ReadingVersion, DeviceStage::Uploading,
                                             DeviceStage::Restarting,
                                             DeviceStage::WaitingForResponse};
    EXPECT_EQ(m_log.Stages(0), stages);
    // The turn ends in its last stage, told by one more change that carries the outcome.
    EXPECT_GE(m_log.EndedAt(0, Outcome::Upgraded),
              m_log.StageAt(0, DeviceStage::WaitingForResponse));
    EXPECT_EQ(Last(0).stage, DeviceStage::WaitingForResponse);

    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[0].fileName, "admin_secret");
    EXPECT_EQ(uploads[1].fileName, "admin_pw2");
    EXPECT_EQ(uploads[1].address, "10.0.0.2");
    EXPECT_EQ(uploads[0].imageSize, 1000u);
    EXPECT_EQ(m_network.Communities()[0], "public");
    EXPECT_EQ(m_network.Communities()[2], "private");

    EXPECT_FALSE(m_run->IsRunning());
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1, 2, 3}));
    const auto done = m_log.Done();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[1].address.text, "10.0.0.2");
    EXPECT_LE(done[1].startedAt, done[1].endedAt);
    EXPECT_EQ(m_log.Entries().back().event.kind, RunEventKind::RunFinished);

    // The next run starts from the first row, under a new identity.
    const RunId first = m_log.Entries().front().event.run;
    m_log.Reset();
    RunToEnd();
    EXPECT_EQ(m_log.StartedRows().size(), 4u);
    EXPECT_NE(m_log.Entries().front().event.run, first);
}

// The restart watch and the response wait, each bounded: how many echo attempts a device's
// restart takes, how long the watch lasts until the response wait begins, what is asked
// meanwhile and how the turn ends.
struct RestartWaitCase {
    const char* name;
    FakeDevice device;
    bool echo = true;  // the echo probe could be opened
    int echoAttempts = 0;
    std::int64_t watchMs = 0;  // from the restart watch's start to the response wait's
    // All version queries, the one before the upload included; none: not counted.
    std::optional<int> queries;
    std::optional<Outcome> outcome;  // none: not looked at
    std::optional<std::string> newVersion;
    // From the response wait's start to the turn's end as Unchanged; none: not looked at.
    std::optional<std::int64_t> responseWaitMs;
};

void PrintTo(const RestartWaitCase& c, std::ostream* out) {
    *out << c.name;
}

class RestartWait : public UpgradeRunTest, public ::testing::WithParamInterface<RestartWaitCase> {};

TEST_P(RestartWait, EndsWithinItsBounds) {
    const RestartWaitCase& c = GetParam();
    m_network.echoAvailable = c.echo;
    AddDevice("10.0.0.1", c.device);
    RunToEnd();
    EXPECT_EQ(m_network.EchoAttempts(), c.echoAttempts);
    const std::int64_t watchStart = m_log.StageAt(0, DeviceStage::Restarting);
    const std::int64_t responseStart = m_log.StageAt(0, DeviceStage::WaitingForResponse);
    ASSERT_GE(watchStart, 0);
    ASSERT_GE(responseStart, 0);
    EXPECT_EQ(responseStart - watchStart, c.watchMs);
    if (c.queries) {
        EXPECT_EQ(m_network.Queries("10.0.0.1"), *c.queries);
    }
    if (c.outcome) {
        EXPECT_EQ(Last(0).outcome, *c.outcome);
    }
    if (c.newVersion) {
        EXPECT_EQ(Last(0).newVersion, *c.newVersion);
    }
    if (c.responseWaitMs) {
        EXPECT_EQ(m_log.EndedAt(0, Outcome::Unchanged) - responseStart, *c.responseWaitMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartWait,
    ::testing::Values(
        // The old version, asked meanwhile, proves nothing: the watch goes on to its bounds.
        // Each unanswered attempt takes its 1000 ms and is followed by a 1000 ms pause; the
        // version is asked at the first attempt 3 s or more after the last query: every 4 s.
        RestartWaitCase{.name = "EchoNeverAnswered",
                        .device = {.versions = {"1.0"}, .echoAnsweredAt = 0},
                        .echoAttempts = 180,
                        .watchMs = 360'000,
                        .queries = 1 + 89 + 20,
                        .outcome = Outcome::Unchanged},
        // Away, then back: the watch ends at once.
        RestartWaitCase{.name = "EchoAnsweredAfterGoingAway",
                        .device = {.versions = {"1.0", "1.0", "2.0"}, .echoAnsweredAt = 3},
                        .echoAttempts = 3,
                        .watchMs = 4'000},
        // A device that keeps running its old firmware after the upload answers echo at once:
        // the watch goes on until it has gone away and come back. Asked before the upload,
        // three times during the watch (not while it is away), then four times in the response
        // wait; ten answered attempts with their pauses, three unanswered ones of 1 + 1 s.
        // The old version kept the watch and the response wait going; the new one ended it.
        RestartWaitCase{
            .name = "GoesAwayAndComesBack",
            .device = {.versions = {"1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "1.0", "2.0"},
                       .echoUpFor = 10,
                       .echoAnsweredAt = 14},
            .echoAttempts = 14,
            .watchMs = 10 * 1'000 + 3 * 2'000,
            .queries = 1 + 3 + 4,
            .outcome = Outcome::Upgraded,
            .newVersion = "2.0"},
        // A device that never goes away still ends within the waits' bounds, and one that
        // never takes the image up is not reported upgraded.
        RestartWaitCase{.name = "NeverRestarts",
                        .device = {.versions = {"1.0"}, .echoUpFor = 1000},
                        .echoAttempts = 180,
                        .watchMs = 180'000,
                        .outcome = Outcome::Unchanged,
                        .newVersion = "1.0",
                        .responseWaitMs = 20 * 2'000},
        // Without echo the watch is a fixed 180 s.
        RestartWaitCase{.name = "WithoutEcho", .device = {}, .echo = false, .watchMs = 180'000}),
    [](const auto& testInfo) { return testInfo.param.name; });

// Gone and back between two echo attempts: the echo never sees it away, the version asked
// during the watch proves the restart once two queries in a row, 3 s apart, give it.
TEST_F(UpgradeRunTest, RestartUnseenByEchoEndsOnTheNewVersionWithinSeconds) {
    FakeDevice device{.versions = {"1.0"}};
    device.restart = FakeDevice::Restart{100ms, 400ms, "2.0"};
    AddDevice("10.0.0.1", device);
    RunToEnd();

    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
    EXPECT_EQ(Last(0).newVersion, "2.0");
    const std::int64_t answersFrom = m_log.StageAt(0, DeviceStage::Restarting) + 500;
    EXPECT_LE(m_log.EndedAt(0, Outcome::Upgraded) - answersFrom, 8'000);
    // The proof ended the response wait too.
    EXPECT_EQ(m_log.StageAt(0, DeviceStage::WaitingForResponse), -1);
    EXPECT_EQ(Last(0).failure, std::nullopt);
}

// Old firmware for 20 s after the upload, then away for 10 s: the old version keeps the
// watch going, the new one ends it. Queries come every few seconds, one at a time, and none
// while the echo sees the device away.
TEST_F(UpgradeRunTest, LateRestartIsWaitedForAndEndsUpgraded) {
    FakeDevice device{.versions = {"1.0"}};
    device.restart = FakeDevice::Restart{20s, 10s, "2.0"};
    AddDevice("10.0.0.1", device);
    RunToEnd();

    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
    EXPECT_EQ(Last(0).newVersion, "2.0");
    const std::int64_t uploaded = m_log.StageAt(0, DeviceStage::Restarting);
    const std::int64_t done = m_log.EndedAt(0, Outcome::Upgraded);
    EXPECT_GE(done - uploaded, 30'000);
    EXPECT_LE(done - uploaded, 33'000);
    std::vector<std::int64_t> asked;  // after the upload, from it
    for (const std::int64_t at : m_network.QueryTimes("10.0.0.1")) {
        if (at >= uploaded) {
            asked.push_back(at - uploaded);
        }
    }
    ASSERT_GE(asked.size(), 7u);
    EXPECT_LE(asked[0], 4'000);
    for (std::size_t i = 1; i < asked.size(); ++i) {
        EXPECT_TRUE(asked[i] < 20'000 || asked[i] >= 30'000) << "asked while away: " << asked[i];
        if (asked[i] < 20'000) {
            EXPECT_LE(asked[i] - asked[i - 1], 4'000) << "query " << i;
        }
    }
    EXPECT_EQ(m_network.MostQueriesInFlight(), 1);
}

// Front ends are told every 10 s that a device is still waited for, with what the wait has
// tried so far; a silent version query holds the news back until it is over.
TEST_F(UpgradeRunTest, WaitsAreToldEveryTenSeconds) {
    AddDevice("10.0.0.1", {.versions = {"1.0"}, .echoAnsweredAt = 0});
    RunToEnd();
    EXPECT_EQ(Last(0).outcome, Outcome::Unchanged);

    std::map<DeviceStage, std::vector<RunEvent>> waits;
    for (const auto& entry : m_log.Entries()) {
        if (entry.event.kind == RunEventKind::Waiting) {
            EXPECT_EQ(entry.event.at.count(), entry.atMs);
            waits[entry.event.device.stage].push_back(entry.event);
        }
    }
    // 360 s of echo attempts, then 20 queries 2 s apart.
    ASSERT_EQ(waits[DeviceStage::Restarting].size(), 36u);
    ASSERT_EQ(waits[DeviceStage::WaitingForResponse].size(), 4u);
    std::int32_t attempts = 0;
    for (const RunEvent& event : waits[DeviceStage::Restarting]) {
        const auto waited = event.at - event.device.stageStartedAt;
        EXPECT_EQ(waited.count() % 10'000, 0) << waited.count();
        // One echo attempt of 1 s and its pause every 2 s.
        EXPECT_EQ(event.device.waitAttempts, waited.count() / 2'000);
        EXPECT_GT(event.device.waitAttempts, attempts);
        attempts = event.device.waitAttempts;
    }
    EXPECT_EQ(waits[DeviceStage::WaitingForResponse].back().device.waitAttempts, 20);
    EXPECT_EQ(waits[DeviceStage::Restarting].front().device.stageStartedAt.count(),
              m_log.StageAt(0, DeviceStage::Restarting));
}

TEST_F(UpgradeRunTest, OutcomeFollowsTheVersionsBeforeAndAfter) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> versions;  // before, then the response wait
        Outcome outcome;
        std::optional<std::string> newVersion;
        int queries;
    };
    const std::optional<std::string> silent;
    const Case cases[] = {
        {"new version", {"1.0", "2.0"}, Outcome::Upgraded, "2.0", 2},
        {"old version, then the new one",
         {"1.0", "1.0", "1.0", "2.0"},
         Outcome::Upgraded,
         "2.0",
         4},
        // The answer that ended the wait is the new version: no later query can lose it.
        {"new version, then silence", {"1.0", "2.0", silent}, Outcome::Upgraded, "2.0", 2},
        {"old version to the end", {"1.0", "1.0"}, Outcome::Unchanged, "1.0", 21},
        {"old version unknown", {silent, "2.0"}, Outcome::NotVerified, "2.0", 2},
        {"never answers again", {"1.0", silent}, Outcome::Failed, std::nullopt, 21},
        // Nothing but blanks is no version: the wait goes on as for silence.
        {"blanks, then the new version",
         {"1.0", "", std::string(" \0\n", 3), "2.0"},
         Outcome::Upgraded,
         "2.0",
         4},
        {"only blanks after", {"1.0", std::string("\0 \t", 3)}, Outcome::Failed, std::nullopt, 21},
        {"only blanks after an unknown old one",
         {silent, std::string("\0", 1)},
         Outcome::NotVerified,
         std::nullopt,
         21},
    };
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = "10.0.0." + std::to_string(next++);  // a fresh device
        ClearDevices();
        AddDevice(address, {.versions = c.versions});
        m_log.Reset();
        RunToEnd();
        EXPECT_EQ(Last(0).outcome, c.outcome);
        EXPECT_EQ(Last(0).newVersion, c.newVersion);
        EXPECT_EQ(m_network.Queries(address), c.queries);
        EXPECT_EQ(m_log.EndedAt(0, Outcome::Upgraded) >= 0, c.outcome == Outcome::Upgraded);
    }
}

// Every answer after the upload, in the restart watch and in the response wait, and the
// answer before it, go through one rule. Versions are asked before the upload, then every
// 3 s of the watch while the echo answers, then in the response wait; the last one repeats.
TEST_F(UpgradeRunTest, EveryAnswerIsJudgedByOneRule) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> versions;
        int echoUpFor;       // echo attempts answered before the device goes away
        int echoAnsweredAt;  // the attempt that sees it back (0: never)
        std::optional<std::string> expect;
        Outcome outcome;
        std::optional<std::string> newVersion;
        std::optional<DeviceFailure> failure;
        int queries;  // all of them, the one before the upload included; 0: not counted
    };
    const std::optional<std::string> silent;
    const std::string nul("\0", 1);
    constexpr int kStaysUp = 1000;  // the echo never sees it away
    const Case cases[] = {
        // Blank answers while it writes its flash prove nothing, however often they come.
        {"blanks in the watch, then the old version",
         {"1.0", "", "", nul, " \t", "1.0"},
         kStaysUp,
         0,
         {},
         Outcome::Unchanged,
         "1.0",
         {},
         0},
        {"blanks in the watch, then the new version twice",
         {"1.0", "", nul, "2.0", "2.0"},
         kStaysUp,
         0,
         {},
         Outcome::Upgraded,
         "2.0",
         {},
         5},
        // A blank answer before the upload is no old version: nothing to compare with.
        {"blank before the upload", {"", "1.0"}, 0, 2, {}, Outcome::NotVerified, "1.0", {}, 2},
        {"NUL before the upload", {nul + " ", "1.0"}, 0, 2, {}, Outcome::NotVerified, "1.0", {}, 2},
        {"blank before, expected version after a restart",
         {" ", "2.0"},
         0,
         2,
         "2.0",
         Outcome::Upgraded,
         "2.0",
         {},
         2},
        // Already on V and written again: V proves nothing until the device has restarted.
        {"already on V, goes away and never comes back",
         {"2.0", "2.0", silent},
         3,
         0,
         "2.0",
         Outcome::Failed,
         std::nullopt,
         DeviceFailure::NotBack,
         0},
        {"already on V, never restarts",
         {"2.0"},
         kStaysUp,
         0,
         "2.0",
         Outcome::Unchanged,
         "2.0",
         {},
         0},
        {"already on V, restarts", {"2.0", "2.0"}, 0, 2, "2.0", Outcome::Upgraded, "2.0", {}, 2},
        {"another version before: V proves at once in the watch",
         {"1.0", "2.0"},
         kStaysUp,
         0,
         "2.0",
         Outcome::Upgraded,
         "2.0",
         {},
         2},
        {"V unknown before and no restart seen",
         {silent, "2.0"},
         kStaysUp,
         0,
         "2.0",
         Outcome::NotVerified,
         "2.0",
         {},
         0},
        // A boot loader's passing answer decides nothing.
        {"passing answer, then the old version",
         {"1.0", "0.0.0", "1.0"},
         kStaysUp,
         0,
         {},
         Outcome::Unchanged,
         "1.0",
         {},
         0},
        {"passing answer, then V",
         {"1.0", "0.0.0", "2.0"},
         kStaysUp,
         0,
         "2.0",
         Outcome::Upgraded,
         "2.0",
         {},
         3},
        {"another version than V is judged at the wait's end",
         {"1.0", "0.0.0"},
         0,
         2,
         "2.0",
         Outcome::Failed,
         "0.0.0",
         DeviceFailure::UnexpectedVersion,
         1 + 20},
        {"another version than V, then V in the response wait",
         {"1.0", "3.0", "3.0", "2.0"},
         0,
         2,
         "2.0",
         Outcome::Upgraded,
         "2.0",
         {},
         4},
        {"a new version in the watch twice in a row",
         {"1.0", "2.0", "2.0"},
         kStaysUp,
         0,
         {},
         Outcome::Upgraded,
         "2.0",
         {},
         3},
        {"a new version in the watch, broken by silence",
         {"1.0", "2.0", silent, "2.0", "1.0"},
         kStaysUp,
         0,
         {},
         Outcome::Unchanged,
         "1.0",
         {},
         0},
        // Once the echo has seen it away and back, the first real answer is judged.
        {"first answer after a seen restart",
         {"1.0", "0.0.0"},
         0,
         2,
         {},
         Outcome::Upgraded,
         "0.0.0",
         {},
         2},
        {"blank, then the new version after a seen restart",
         {"1.0", " ", "2.0"},
         0,
         2,
         {},
         Outcome::Upgraded,
         "2.0",
         {},
         3},
    };
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string address = "10.0.1." + std::to_string(next++);  // a fresh device
        ClearDevices();
        AddDevice(
            address,
            {.versions = c.versions, .echoUpFor = c.echoUpFor, .echoAnsweredAt = c.echoAnsweredAt});
        m_log.Reset();
        RunToEnd({.expectVersion = c.expect});
        const DeviceState device = Last(0);
        EXPECT_EQ(device.outcome, c.outcome);
        EXPECT_EQ(device.newVersion, c.newVersion);
        EXPECT_EQ(device.failure, c.failure);
        if (c.queries != 0) {
            EXPECT_EQ(m_network.Queries(address), c.queries);
        }
    }
}

TEST_F(UpgradeRunTest, AnswerAtThirdResponseQueryCompletesAtOnce) {
    AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt, std::nullopt, "2.0", "2.1"}});
    RunToEnd();
    // Two silent queries of 30 s, each followed by 2 s, then the answer, judged as it comes.
    const auto waitStart = m_log.StageAt(0, DeviceStage::WaitingForResponse);
    EXPECT_EQ(m_log.EndedAt(0, Outcome::Upgraded) - waitStart, 64'000);
    // The answer is the new version; nothing is asked after it.
    EXPECT_EQ(m_network.Queries("10.0.0.1"), 1 + 3);
    EXPECT_EQ(Last(0).newVersion, "2.0");
}

TEST_F(UpgradeRunTest, DeviceSilentForTwentyQueriesIsNotShownAsComplete) {
    // One that answered before the upload may not have come back; one that never answered
    // proves nothing either way.
    AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt}});
    AddDevice("10.0.0.2", {.versions = {std::nullopt}});
    AddDevice("10.0.0.3");
    RunToEnd();
    EXPECT_EQ(m_network.Queries("10.0.0.1"), 1 + 20);
    EXPECT_EQ(m_log.EndedAt(0, Outcome::Failed) - m_log.StageAt(0, DeviceStage::WaitingForResponse),
              20 * 32'000);
    EXPECT_EQ(m_log.EndedAt(0, Outcome::Upgraded), -1);
    EXPECT_EQ(Last(0).failure, DeviceFailure::NotBack);
    EXPECT_EQ(Last(0).outcome, Outcome::Failed);
    EXPECT_EQ(Last(0).newVersion, std::nullopt);
    EXPECT_TRUE(Last(0).newVersionRead);
    EXPECT_EQ(Last(1).failure, DeviceFailure::NoResponse);
    EXPECT_EQ(Last(1).outcome, Outcome::NotVerified);
    EXPECT_EQ(Last(2).outcome, Outcome::Upgraded);
}

struct FailedUploadCase {
    const char* name;
    UploadResult result;
    std::string deviceMessage;
    DeviceFailure failure;
    std::string reason;
    std::string localError = {};
};

class FailedUpload : public UpgradeRunTest,
                     public ::testing::WithParamInterface<FailedUploadCase> {};

// A failed upload ends the device's turn as failed, never restarting, and the run goes on.
TEST_P(FailedUpload, EndsTheDeviceAndTheRunGoesOn) {
    const auto& c = GetParam();
    AddDevice("10.0.0.1", {.versions = {"1.0"},
                           .uploadResult = c.result,
                           .deviceMessage = c.deviceMessage,
                           .localError = c.localError});
    AddDevice("10.0.0.2");
    RunToEnd();
    const DeviceState device = Last(0);
    EXPECT_EQ(device.outcome, Outcome::Failed);
    EXPECT_EQ(device.stage, DeviceStage::Uploading);  // where it ended
    EXPECT_EQ(device.failure, c.failure);
    EXPECT_EQ(device.deviceMessage, c.deviceMessage);  // raw, never formatted
    EXPECT_EQ(FailureReason(device), c.reason);
    EXPECT_EQ(m_log.StageAt(0, DeviceStage::Restarting), -1);
    EXPECT_EQ(device.oldVersion, "1.0");
    EXPECT_FALSE(device.newVersionRead);
    EXPECT_FALSE(device.uploaded);
    EXPECT_EQ(m_log.Done().size(), 2u);
    EXPECT_EQ(Last(1).outcome, Outcome::Upgraded);
}

INSTANTIATE_TEST_SUITE_P(
    Results, FailedUpload,
    ::testing::Values(FailedUploadCase{"NoReply", UploadResult::NoReply, "", DeviceFailure::NoReply,
                                       "Device not response"},
                      FailedUploadCase{"PeerError", UploadResult::PeerError, "flash 90% full %s%n",
                                       DeviceFailure::DeviceError, "flash 90% full %s%n"},
                      FailedUploadCase{"PeerErrorEmpty", UploadResult::PeerError, "",
                                       DeviceFailure::DeviceError, "Upload aborted by device"},
                      FailedUploadCase{"Rejected", UploadResult::Rejected, "Access violation",
                                       DeviceFailure::Rejected, "Access violation"},
                      FailedUploadCase{"GivenUp", UploadResult::TimedOut, "",
                                       DeviceFailure::UploadTimedOut, "Upload timed out"},
                      FailedUploadCase{"BadOptionAnswer", UploadResult::BadOptionAnswer, "",
                                       DeviceFailure::BadOptionAnswer, "Bad TFTP option answer"},
                      // This machine's fault is never blamed on the device.
                      FailedUploadCase{"LocalError", UploadResult::LocalError, "",
                                       DeviceFailure::LocalError,
                                       "Local error, not the device's: Too many open files",
                                       "Too many open files"}),
    [](const auto& testInfo) { return testInfo.param.name; });

// A version query this machine could not make (no descriptor left, say) ends the device as
// a local failure, before the upload or after it, never as the device's silence.
TEST_F(UpgradeRunTest, AQueryThatCannotBeMadeHereIsALocalFailure) {
    struct Case {
        const char* name;
        std::string address;
        int failingQuery;
        bool echo;
        bool uploaded;
    };
    const Case cases[] = {
        {"old version", "10.0.0.1", 0, true, false},
        {"restart watch", "10.0.0.2", 1, true, true},
        {"response wait", "10.0.0.3", 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDevices();
        m_log.Reset();
        m_network.echoAvailable = c.echo;
        AddDevice(c.address, {.versions = {"1.0", "1.0"},
                              .echoAnsweredAt = 0,
                              .queryLocalErrors = {{c.failingQuery, "Too many open files"}}});
        RunToEnd();
        const DeviceState device = Last(0);
        EXPECT_EQ(device.failure, DeviceFailure::LocalError);
        EXPECT_EQ(device.outcome, Outcome::Failed);
        EXPECT_EQ(FailureReason(device), "Local error, not the device's: Too many open files");
        EXPECT_EQ(device.uploaded, c.uploaded);
        const auto uploads = m_network.Uploads();
        EXPECT_EQ(
            std::count_if(uploads.begin(), uploads.end(),
                          [&](const test::UploadRecord& u) { return u.address == c.address; }),
            c.uploaded ? 1 : 0);
    }
}

TEST_F(UpgradeRunTest, BadImageOrPasswordIsRefusedBeforeTheWriteRequest) {
    struct Case {
        const char* name;
        std::string image;  // path
        std::string access;
        DeviceFailure failure;
        TransferOptions transfer = {};
    };
    const Case cases[] = {
        // Blocks of 8 bytes carry at most 32,767 * 8 - 1 bytes.
        {"too large for the block size",
         WriteImage("large.bin", 32767 * 8),
         "public:secret",
         DeviceFailure::FirmwareTooLarge,
         {8, std::nullopt, false}},
        {"short", WriteImage("short.bin", 511), "public:secret", DeviceFailure::FirmwareTooShort},
        {"empty", WriteImage("empty.bin", 0), "public:secret", DeviceFailure::FirmwareTooShort},
        {"missing", m_dir.File("missing.bin"), "public:secret", DeviceFailure::FirmwareUnreadable},
        {"long password", WriteImage("ok.bin", 512), "public:" + std::string(242, 'p'),
         DeviceFailure::PasswordTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDevices();
        AddDevice("10.0.0.1", {}, c.access);
        m_firmware = c.image;
        m_log.Reset();
        RunPolicy policy;
        policy.transfer = c.transfer;
        RunToEnd(policy);
        EXPECT_EQ(Last(0).failure, c.failure);
        EXPECT_EQ(m_log.StageAt(0, DeviceStage::Uploading), -1);
        EXPECT_TRUE(m_network.Uploads().empty());
    }
}

// Stop in the instant after the last acknowledgement, before the upload has even returned:
// the device holds the whole image and is reported so, never as merely interrupted.
TEST_F(UpgradeRunTest, StopRightAfterTheLastAcknowledgementFindsTheImageWhole) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    m_network.afterLastAcknowledgement = [this] { m_run->Stop(); };
    ASSERT_EQ(Start(), std::nullopt);
    ASSERT_TRUE(m_run->WaitForThreads(std::chrono::seconds(5)));
    const std::vector<DeviceState> done = m_log.Done();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].address.text, "10.0.0.1");
    EXPECT_EQ(done[0].outcome, Outcome::InterruptedAfterUpload);
    EXPECT_TRUE(done[0].uploaded);
    EXPECT_EQ(m_log.StageAt(0, DeviceStage::Restarting), -1);
    EXPECT_EQ(m_network.Uploads().size(), 1u);
}

TEST_F(UpgradeRunTest, UploadProgressBecomesPercentEvents) {
    AddDevice("10.0.0.1");
    m_network.duringUpload = [](const UploadProgress& progress) {
        progress(1, 3, false);
        progress(2, 3, false);
    };
    RunToEnd();
    std::vector<std::int32_t> percents;
    for (const auto& entry : m_log.Entries()) {
        if (entry.event.kind == RunEventKind::UploadPercent) {
            percents.push_back(entry.event.device.percent);
        }
    }
    // The last says the device acknowledged the whole image.
    EXPECT_EQ(percents, (std::vector<std::int32_t>{33, 66, 100, 100}));
    EXPECT_TRUE(Last(0).uploaded);
    EXPECT_EQ(Last(0).outcome, Outcome::Upgraded);
}

TEST_F(UpgradeRunTest, LongerListLoadedDuringRunIsWalkedOn) {
    AddDevice("10.0.0.1");
    m_network.duringUpload = [this](const UploadProgress&) {
        if (m_network.Uploads().size() == 1) {
            ClearDevices();
            for (const char* address : {"10.0.1.1", "10.0.1.2", "10.0.1.3"}) {
                AddDevice(address);
            }
            ReloadDevices();
        }
    };
    RunToEnd();
    // The new list is walked from its top: none of its devices is skipped.
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 0, 1, 2}));
    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_EQ(uploads[1].address, "10.0.1.1");
    EXPECT_EQ(uploads[3].address, "10.0.1.3");
    // The first device's events name it, though its row now holds another one.
    EXPECT_EQ(m_log.Done().front().address.text, "10.0.0.1");
    EXPECT_EQ(Last(2).outcome, Outcome::Upgraded);
}

TEST_F(UpgradeRunTest, ReloadedListSkipsTheDevicesAlreadyTakenUp) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    m_network.duringUpload = [this](const UploadProgress&) {
        if (m_network.Uploads().size() == 2) {  // during the second device: the same list again
            ClearDevices();
            AddDevice("10.0.0.1");
            AddDevice("10.0.0.2");
            AddDevice("10.0.0.3");
            ReloadDevices();
        }
    };
    RunToEnd();
    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[2].address, "10.0.0.3");
}

TEST_F(UpgradeRunTest, EmptiedListEndsTheRunAfterTheCurrentDevice) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    m_network.duringUpload = [this](const UploadProgress&) {
        ClearDevices();
        ReloadDevices();
        EXPECT_EQ(Start(), StartRefusal::NoDevices);
        EXPECT_TRUE(m_run->IsRunning());
    };
    ASSERT_EQ(Start(), std::nullopt);
    ASSERT_TRUE(m_log.WaitForFinish());
    EXPECT_EQ(m_log.StartedRows(), std::vector<int>{0});
    EXPECT_FALSE(m_run->IsRunning());
}

// Each device's state names the image it was sent by its SHA-256.
TEST_F(UpgradeRunTest, FirmwareChosenDuringRunAppliesFromTheNextDevice) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    AddDevice("10.0.0.3");
    const std::string newer = WriteImage("newer.bin", 2000);
    m_network.duringUpload = [&](const UploadProgress&) {
        m_firmware = newer;
        m_run->ReplaceImage(Image());
    };
    RunToEnd();
    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].imageSize, 1000u);
    EXPECT_EQ(uploads[1].imageSize, 2000u);
    EXPECT_EQ(uploads[2].imageSize, 2000u);
    const std::vector<unsigned char> first(1000, 'x');
    const std::vector<unsigned char> second(2000, 'x');
    EXPECT_EQ(Last(0).imageSha256, Sha256Hex(first));
    EXPECT_EQ(Last(1).imageSha256, Sha256Hex(second));
    EXPECT_EQ(Last(2).imageSha256, Sha256Hex(second));
}

class StopDuringRun : public UpgradeRunTest, public ::testing::WithParamInterface<BlockAt> {};

// Stop takes effect before it returns, wakes the wait the run is in, and nothing of the
// stopped run is published afterwards; the next Start begins at the first row.
TEST_P(StopDuringRun, TakesEffectAtOnceAndNextStartBeginsAtFirstRow) {
    AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt, "2.0"}});
    AddDevice("10.0.0.2");
    m_network.blockAt = GetParam();
    ASSERT_EQ(Start(), std::nullopt);
    ASSERT_TRUE(m_network.WaitUntilBlocked());

    const auto stopAt = std::chrono::steady_clock::now();
    m_run->Stop();
    EXPECT_FALSE(m_run->IsRunning());
    // The run's last word is that it was stopped. A device stopped once it had acknowledged
    // its whole image is reported so, as it will run the new firmware; any other is left
    // without an end, as the one the run was on.
    const bool afterUpload =
        GetParam() != BlockAt::OldVersionQuery && GetParam() != BlockAt::Upload;
    const auto atStop = m_log.Entries();
    ASSERT_FALSE(atStop.empty());
    EXPECT_EQ(atStop.back().event.kind, RunEventKind::RunStopped);
    EXPECT_EQ(Last(0).outcome.has_value(), afterUpload);
    const auto done = m_log.Done();
    ASSERT_EQ(done.size(), afterUpload ? 1u : 0u);
    if (afterUpload) {
        EXPECT_EQ(done[0].outcome, Outcome::InterruptedAfterUpload);
        EXPECT_EQ(done[0].address.text, "10.0.0.1");
    }
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    const auto stopLatency = std::chrono::steady_clock::now() - stopAt;
    RecordProperty(
        "stop_to_threads_end_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(stopLatency).count()));
    EXPECT_EQ(m_log.Count(), atStop.size());

    m_network.blockAt = BlockAt::Nowhere;
    m_clock.ReleasePauses();
    m_log.Reset();
    RunToEnd();
    EXPECT_EQ(m_log.StartedRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Last(1).outcome, Outcome::Upgraded);
}

INSTANTIATE_TEST_SUITE_P(Stages, StopDuringRun,
                         ::testing::Values(BlockAt::OldVersionQuery, BlockAt::Upload,
                                           BlockAt::EchoAttempt, BlockAt::RestartPause,
                                           BlockAt::ResponseQuery, BlockAt::ResponsePause));

TEST_F(UpgradeRunTest, NewRunStartsWhileTheStoppedOneWindsDown) {
    AddDevice("10.0.0.1");
    m_network.blockAt = BlockAt::Upload;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(Start(), std::nullopt);
        m_run->Stop();  // at once, wherever the run is
        EXPECT_FALSE(m_run->IsRunning());
    }
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    // Each run's events end with its stop, and no run's events follow another's stop.
    std::vector<RunId> stopped;
    for (const auto& entry : m_log.Entries()) {
        const RunId run = entry.event.run;
        EXPECT_EQ(std::count(stopped.begin(), stopped.end(), run), 0) << "news after a stop";
        if (entry.event.kind == RunEventKind::RunStopped) {
            stopped.push_back(run);
        }
    }
    EXPECT_EQ(stopped.size(), 20u);
}

}  // namespace
}  // namespace plinvar
