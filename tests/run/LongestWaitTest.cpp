// The longest wait a device can cost after its upload, against a run in virtual time.
#include <gtest/gtest.h>

#include "RunFixture.h"
#include "run/LongestWait.h"

namespace plinvar {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

}  // namespace

// The protocol's own waits and the query's resends: 6 min 32 s of echo watch (the last
// attempt may begin just before the 6-minute limit and ask the version, 30 s unanswered),
// then 20 queries of 30 s each with a 2 s pause.
TEST(LongestWait, DefaultsAreSeventeenMinutesAndTwelveSeconds) {
    const LongestWait longest = LongestWaitAfterUpload({}, {}, std::nullopt, true);
    EXPECT_EQ(longest.restartWatch, 392s);
    EXPECT_EQ(longest.responseWait, 640s);
    EXPECT_EQ(longest.Total(), 17min + 12s);
    EXPECT_EQ(LongestWaitAfterUpload({}, {}, std::nullopt, false).Total(), 180s + 640s);
    EXPECT_EQ(LongestWaitAfterUpload({}, {}, 5min, true).Total(), 5min);
    VersionQuerySettings quick;
    quick.retries = 1;
    quick.timeout = 1s;
    EXPECT_EQ(LongestWaitAfterUpload({}, quick, std::nullopt, false).responseWait, 20 * 4s);
}

// A turn is planned as its first query unanswered, the upload's room and the longest wait
// after the upload: one rule, so a change of the run's timings moves the turn as it moves the
// wait. A time limit cuts the turn, and one longer than the turn changes nothing.
TEST(LongestTurn, IsTheQueryTheUploadAndTheLongestWaitCutAtTheTimeLimit) {
    EXPECT_EQ(LongestTurn({}, {}, std::nullopt, true), 30s + 5min + 17min + 12s);
    EXPECT_EQ(LongestTurn({}, {}, std::nullopt, false), 30s + 5min + 13min + 40s);
    RunTiming fewerQueries;
    fewerQueries.responseQueries = 5;
    const milliseconds waitSaved =
        LongestWaitAfterUpload({}, {}, std::nullopt, true).Total() -
        LongestWaitAfterUpload(fewerQueries, {}, std::nullopt, true).Total();
    EXPECT_EQ(waitSaved, 15 * 32s);
    EXPECT_EQ(
        LongestTurn({}, {}, std::nullopt, true) - LongestTurn(fewerQueries, {}, std::nullopt, true),
        waitSaved);
    VersionQuerySettings quick;
    quick.retries = 0;
    quick.timeout = 1s;
    EXPECT_EQ(LongestTurn({}, quick, std::nullopt, false), 1s + 5min + 180s + 20 * 3s);
    EXPECT_EQ(LongestTurn({}, {}, 10min, true), 10min);
    EXPECT_EQ(LongestTurn({}, {}, 24h, true), 30s + 5min + 17min + 12s);
}

// A device that takes the image and is never heard of again holds its lane no longer than the
// bound says, and not much less: the bound is what an operator plans with. (The turn's time
// limit runs on the real clock, so its cut is checked on the bound alone.)
TEST_F(UpgradeRunTest, DeviceThatNeverComesBackEndsWithinTheLongestWait) {
    const struct {
        const char* name;
        bool echo;
        milliseconds slack;  // how far below the bound a dead device may end
    } cases[] = {
        {"echo", true, 4s},
        {"no echo", false, 0s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearDevices();
        m_log.Reset();
        m_network.echoAvailable = c.echo;
        AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt}, .echoAnsweredAt = 0});
        RunToEnd();
        ASSERT_TRUE(Last(0).outcome.has_value());
        EXPECT_FALSE(FactsOf(*Last(0).outcome).success);
        // The run says in its first event, before any device, how it watches restarts: the
        // front ends plan with that, not with their own guess.
        const RunEvent first = m_log.Entries().front().event;
        EXPECT_EQ(first.kind, RunEventKind::RunBegan);
        EXPECT_EQ(first.echoAvailable, c.echo);
        const LongestWait longest = LongestWaitAfterUpload({}, {}, std::nullopt, c.echo);
        const milliseconds held(m_log.Entries().back().atMs -
                                m_log.StageAt(0, DeviceStage::Restarting));
        EXPECT_LE(held, longest.Total());
        EXPECT_GE(held, longest.Total() - c.slack);
    }
}

TEST(LongestWait, WhatIsLeftFollowsTheStageAndTheTimeLimit) {
    const LongestWait longest = LongestWaitAfterUpload({}, {}, std::nullopt, true);
    DeviceState device;
    device.stage = DeviceStage::Uploading;
    EXPECT_EQ(WaitLeft(longest, device, 10s), std::nullopt);
    device.stage = DeviceStage::Restarting;
    device.stageStartedAt = 100s;
    EXPECT_EQ(WaitLeft(longest, device, 100s), longest.restartWatch + longest.responseWait);
    EXPECT_EQ(WaitLeft(longest, device, 160s), longest.restartWatch - 60s + longest.responseWait);
    // A watch that ran over its bound leaves the response wait whole.
    EXPECT_EQ(WaitLeft(longest, device, 1000s), longest.responseWait);
    device.stage = DeviceStage::WaitingForResponse;
    device.stageStartedAt = 500s;
    EXPECT_EQ(WaitLeft(longest, device, 540s), longest.responseWait - 40s);
    device.timeLimit = 10min;
    device.takenAt = 0s;
    EXPECT_EQ(WaitLeft(longest, device, 540s), 60s);
    EXPECT_EQ(WaitLeft(longest, device, 700s), 0s);
    device.outcome = Outcome::Failed;
    EXPECT_EQ(WaitLeft(longest, device, 540s), std::nullopt);
}

}  // namespace plinvar
