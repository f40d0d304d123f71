#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "RunFakes.h"
#include "devices/ProgressText.h"
#include "fakes/ChildProcess.h"
#include "run/ProgressMonitor.h"
#include "run/RunTexts.h"
#include "run/UpgradeRun.h"
#include "run/UpgradeWorker.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using test::BlockAt;
using test::FakeDevice;

class UpgradeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table.SetObserver(&m_log);
        m_firmware.Set(WriteImage("firmware.bin", 1000));
        m_run = std::make_unique<UpgradeRun>(RunEnvironment{
            m_table, m_access, m_firmware, m_frontEnd, m_clock, m_network.Factory()});
    }
    void TearDown() override {
        m_run.reset();
        m_table.SetObserver(nullptr);
    }

    void AddDevice(const std::string& address, FakeDevice device = {},
                   const std::string& accessString = "public:secret") {
        const int row = m_table.InsertDevice(m_table.GetDeviceCount(), address);
        m_table.SetProgressCaption(row, std::string());
        m_access.Set(address, accessString);
        m_network.devices[address] = std::move(device);
    }
    std::string WriteImage(const std::string& name, std::size_t size) {
        const std::string path = m_dir.File(name);
        test::WriteFile(path, std::string(size, 'x'));
        return path;
    }
    void RunToEnd() {
        m_run->StartStop();
        ASSERT_TRUE(m_frontEnd.WaitForFinish());
        ASSERT_TRUE(m_run->WaitForThreads(5s));
    }
    std::string Cell(int row, int column) const { return m_table.GetCellText(row, column); }
    // The progress cell as it reads on screen.
    std::string Shown(int row) const {
        DeviceRowSnapshot snapshot;
        m_table.GetRow(row, snapshot);
        return FormatProgressText(snapshot.progress.caption, snapshot.progress.percent);
    }
    int Percent(int row) const {
        DeviceRowSnapshot snapshot;
        m_table.GetRow(row, snapshot);
        return snapshot.progress.percent;
    }
    // The row's captions in order, repeats folded.
    std::vector<std::string> Captions(int row) const {
        std::vector<std::string> captions;
        for (const auto& event : m_log.Events()) {
            if (event.row == row && event.column == COLUMN_PROGRESS &&
                (captions.empty() || captions.back() != event.text)) {
                captions.push_back(event.text);
            }
        }
        return captions;
    }

    test::TempDir m_dir;
    test::FakeClock m_clock;
    test::FakeNetwork m_network{m_clock};
    DeviceTable m_table;
    AccessTable m_access;
    SharedPath m_firmware;
    test::RecordingFrontEnd m_frontEnd;
    test::TableLog m_log{m_clock};
    std::unique_ptr<UpgradeRun> m_run;
};

TEST(RunTiming, DefaultsAreTheProtocolOnes) {
    const RunTiming timing;
    EXPECT_EQ(timing.echoAttempts, 180);
    EXPECT_EQ(timing.echoPause, 1000ms);
    EXPECT_EQ(timing.fixedRestartPauses, 180);
    EXPECT_EQ(timing.fixedRestartPause, 1000ms);
    EXPECT_EQ(timing.responseQueries, 20);
    EXPECT_EQ(timing.responsePause, 2000ms);
    EXPECT_EQ(timing.monitorPoll, 100ms);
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

TEST_F(UpgradeRunTest, ButtonRefusesWithoutDevicesOrFirmware) {
    m_run->StartStop();
    EXPECT_EQ(m_frontEnd.Messages(), std::vector<std::string>{"Please add devices !!!"});
    EXPECT_EQ(m_frontEnd.Caption(), "Start");
    EXPECT_FALSE(m_run->IsRunning());

    AddDevice("10.0.0.1");
    m_firmware.Set("");
    m_run->StartStop();
    EXPECT_EQ(m_frontEnd.Messages().back(), "Cannot find upgrade file !!!");
    EXPECT_EQ(m_run->ButtonCaption(), "Start");
    EXPECT_FALSE(m_run->IsRunning());
    EXPECT_TRUE(m_network.Uploads().empty());
}

TEST_F(UpgradeRunTest, RunUpgradesEveryDeviceInOrderAndEndsByItself) {
    AddDevice("10.0.0.1", {.versions = {"1.0\n", "2.0\n"}});
    AddDevice("10.0.0.2", {.versions = {std::nullopt, "3.1"}}, "private:pw2");
    AddDevice("10.0.0.3", {.versions = {"", "\n4.0\n"}});
    RunToEnd();

    EXPECT_EQ(Cell(0, COLUMN_OLD_VERSION), "1.0");
    EXPECT_EQ(Cell(0, COLUMN_NEW_VERSION), "2.0");
    EXPECT_EQ(Cell(1, COLUMN_OLD_VERSION), "N/A");
    EXPECT_EQ(Cell(1, COLUMN_NEW_VERSION), "3.1");
    EXPECT_EQ(Cell(2, COLUMN_OLD_VERSION), "");  // an empty version is a version
    EXPECT_EQ(Cell(2, COLUMN_NEW_VERSION), "4.0");
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Shown(row), "Upgrade complete");
        EXPECT_EQ(Percent(row), 100);
    }
    const std::vector<std::string> stages = {"", "Upload firmware %d%%", "Upgrade ...",
                                             "Wait for response ...", "Upgrade complete"};
    EXPECT_EQ(Captions(0), stages);

    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].fileName, "admin_secret");
    EXPECT_EQ(uploads[1].fileName, "admin_pw2");
    EXPECT_EQ(uploads[1].address, "10.0.0.2");
    EXPECT_EQ(uploads[0].imageSize, 1000u);
    EXPECT_EQ(m_network.Communities()[0], "public");
    EXPECT_EQ(m_network.Communities()[4], "private");

    EXPECT_FALSE(m_run->IsRunning());
    EXPECT_EQ(m_frontEnd.Caption(), "Start");
    EXPECT_EQ(m_frontEnd.StartedRows(), (std::vector<int>{0, 1, 2}));
    const auto outcomes = m_frontEnd.Outcomes();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[1].uploaded);
    EXPECT_FALSE(outcomes[1].oldVersion.has_value());
    EXPECT_EQ(outcomes[1].newVersion, "3.1");
    EXPECT_EQ(outcomes[1].failure, "");

    // A single press starts the next run, from the first row, emptying old versions.
    m_run->StartStop();
    EXPECT_EQ(m_frontEnd.Caption(), "Stop");
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    EXPECT_EQ(m_frontEnd.StartedRows().size(), 6u);
}

TEST_F(UpgradeRunTest, EchoNeverAnsweringWaitsOneHundredEightyAttempts) {
    AddDevice("10.0.0.1", {.echoAnsweredAt = 0});
    RunToEnd();
    EXPECT_EQ(m_network.EchoAttempts(), 180);
    // Each unanswered attempt takes its 1000 ms and is followed by a 1000 ms pause.
    EXPECT_EQ(m_log.CaptionAt(0, "Wait for response ...") - m_log.CaptionAt(0, "Upgrade ..."),
              360'000);
    EXPECT_EQ(Shown(0), "Upgrade complete");
}

TEST_F(UpgradeRunTest, EchoAnsweredEndsTheRestartWaitAtOnce) {
    AddDevice("10.0.0.1", {.echoAnsweredAt = 3});
    RunToEnd();
    EXPECT_EQ(m_network.EchoAttempts(), 3);
    EXPECT_EQ(m_log.CaptionAt(0, "Wait for response ...") - m_log.CaptionAt(0, "Upgrade ..."),
              4'000);
}

TEST_F(UpgradeRunTest, WithoutEchoTheRestartWaitIsExactlyOneHundredEightySeconds) {
    m_network.echoAvailable = false;
    AddDevice("10.0.0.1");
    RunToEnd();
    EXPECT_EQ(m_network.EchoAttempts(), 0);
    EXPECT_EQ(m_log.CaptionAt(0, "Wait for response ...") - m_log.CaptionAt(0, "Upgrade ..."),
              180'000);
}

TEST_F(UpgradeRunTest, AnswerAtThirdResponseQueryCompletesTwoSecondsLater) {
    AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt, std::nullopt, "2.0", "2.1"}});
    RunToEnd();
    // Two silent queries of 30 s, each followed by 2 s, then the answer and its 2 s pause.
    const auto waitStart = m_log.CaptionAt(0, "Wait for response ...");
    EXPECT_EQ(m_log.CaptionAt(0, "Upgrade complete") - waitStart, 64'000 + 2'000);
    // A fourth query reads the new version.
    EXPECT_EQ(m_network.Queries("10.0.0.1"), 1 + 3 + 1);
    EXPECT_EQ(Cell(0, COLUMN_NEW_VERSION), "2.1");
}

TEST_F(UpgradeRunTest, DeviceSilentForTwentyQueriesIsNotShownAsComplete) {
    AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt}});
    AddDevice("10.0.0.2");
    RunToEnd();
    EXPECT_EQ(m_network.Queries("10.0.0.1"), 1 + 20 + 1);
    EXPECT_EQ(
        m_log.CaptionAt(0, "Device not response") - m_log.CaptionAt(0, "Wait for response ..."),
        20 * 32'000);
    EXPECT_EQ(m_log.CaptionAt(0, "Upgrade complete"), -1);
    EXPECT_EQ(Shown(0), "Device not response");
    EXPECT_EQ(Cell(0, COLUMN_NEW_VERSION), "N/A");
    EXPECT_EQ(m_frontEnd.Outcomes()[0].failure, "Device not response");
    EXPECT_EQ(Shown(1), "Upgrade complete");
}

struct FailedUploadCase {
    const char* name;
    std::int32_t result;
    std::string errorText;
    int blocksReached;
    std::string shown;
};

class FailedUpload : public UpgradeRunTest,
                     public ::testing::WithParamInterface<FailedUploadCase> {};

// A failed upload shows its text on a full bar, never "Upgrade ...", and the run goes on.
TEST_P(FailedUpload, ShowsFailureOnFullBarAndGoesOn) {
    const auto& c = GetParam();
    AddDevice("10.0.0.1", {.versions = {"1.0"},
                           .uploadResult = c.result,
                           .errorText = c.errorText,
                           .blocksReached = c.blocksReached});
    AddDevice("10.0.0.2");
    RunToEnd();
    EXPECT_EQ(Shown(0), c.shown);
    EXPECT_EQ(Percent(0), 100);
    EXPECT_EQ(m_log.CaptionAt(0, "Upgrade ..."), -1);
    EXPECT_EQ(Cell(0, COLUMN_OLD_VERSION), "1.0");
    EXPECT_EQ(Cell(0, COLUMN_NEW_VERSION), "");
    const auto outcome = m_frontEnd.Outcomes()[0];
    EXPECT_FALSE(outcome.uploaded);
    EXPECT_EQ(outcome.failure, c.shown);
    EXPECT_EQ(Shown(1), "Upgrade complete");
}

INSTANTIATE_TEST_SUITE_P(
    Results, FailedUpload,
    ::testing::Values(
        FailedUploadCase{"NoReply", UPLOAD_NO_REPLY, "", 0, "Device not response"},
        FailedUploadCase{"PeerError", UPLOAD_PEER_ERROR, "flash 90% full %s%n", 1,
                         "flash 90% full %s%n"},
        FailedUploadCase{"PeerErrorEmpty", UPLOAD_PEER_ERROR, "", 1, "100%"},
        FailedUploadCase{"Rejected", UPLOAD_REJECTED, "Access violation", 0, "Access violation"},
        FailedUploadCase{"RejectedSilently", UPLOAD_REJECTED, "", 0, "Upload rejected"},
        FailedUploadCase{"GivenUp", UPLOAD_TIMED_OUT, "", 1, "Upload timed out"}),
    [](const auto& testInfo) { return testInfo.param.name; });

TEST_F(UpgradeRunTest, BadImageOrPasswordIsRefusedBeforeTheWriteRequest) {
    struct Case {
        const char* name;
        std::string image;  // path
        std::string access;
        std::string shown;
    };
    const Case cases[] = {
        {"short", WriteImage("short.bin", 511), "public:secret", "Firmware file too short"},
        {"empty", WriteImage("empty.bin", 0), "public:secret", "Firmware file too short"},
        {"missing", m_dir.File("missing.bin"), "public:secret", "Cannot read firmware file"},
        {"long password", WriteImage("ok.bin", 512), "public:" + std::string(242, 'p'),
         "Upload password too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_table.DeleteAllDevices();
        AddDevice("10.0.0.1", {}, c.access);
        m_firmware.Set(c.image);
        RunToEnd();
        EXPECT_EQ(Shown(0), c.shown);
        EXPECT_TRUE(m_network.Uploads().empty());
        m_frontEnd.Reset();
    }
}

TEST_F(UpgradeRunTest, ProgressShowsHalfThenWholeForTwoBlocks) {
    AddDevice("10.0.0.1");
    auto waitForPercent = [this](int percent) {
        for (int i = 0; i < 5000 && Percent(0) != percent; ++i) {
            std::this_thread::sleep_for(1ms);
        }
        return Percent(0);
    };
    int seenAtOne = -1;
    int seenAtTwo = -1;
    m_network.duringUpload = [&](UploadSession& session) {
        EXPECT_EQ(session.blockTotal, 2);
        session.blocksSent = 1;
        seenAtOne = waitForPercent(50);
        session.blocksSent = 2;
        seenAtTwo = waitForPercent(100);
    };
    RunToEnd();
    EXPECT_EQ(seenAtOne, 50);
    EXPECT_EQ(seenAtTwo, 100);
    bool sawHalf = false;
    for (const auto& event : m_log.Events()) {
        sawHalf |= event.text == "Upload firmware %d%%" && event.percent == 50;
    }
    EXPECT_TRUE(sawHalf);
    EXPECT_EQ(Shown(0), "Upgrade complete");
}

TEST_F(UpgradeRunTest, LongerListLoadedDuringRunIsWalkedOn) {
    AddDevice("10.0.0.1");
    m_network.duringUpload = [this](UploadSession&) {
        if (m_network.Uploads().size() == 1) {
            m_table.DeleteAllDevices();
            for (const char* address : {"10.0.1.1", "10.0.1.2", "10.0.1.3"}) {
                AddDevice(address);
            }
        }
    };
    RunToEnd();
    EXPECT_EQ(m_frontEnd.StartedRows(), (std::vector<int>{0, 1, 2}));
    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[1].address, "10.0.1.2");
    EXPECT_EQ(Shown(2), "Upgrade complete");
}

TEST_F(UpgradeRunTest, EmptiedListEndsTheRunAfterTheCurrentDevice) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    m_network.duringUpload = [this](UploadSession&) {
        m_table.DeleteAllDevices();
        m_run->StartStop();  // no rows: only the message, the run goes on
        EXPECT_TRUE(m_run->IsRunning());
    };
    m_run->StartStop();
    ASSERT_TRUE(m_frontEnd.WaitForFinish());
    EXPECT_EQ(m_frontEnd.Messages(), std::vector<std::string>{"Please add devices !!!"});
    EXPECT_EQ(m_frontEnd.StartedRows(), std::vector<int>{0});
    EXPECT_FALSE(m_run->IsRunning());
}

TEST_F(UpgradeRunTest, FirmwareChosenDuringRunAppliesFromTheNextDevice) {
    AddDevice("10.0.0.1");
    AddDevice("10.0.0.2");
    const std::string newer = WriteImage("newer.bin", 2000);
    m_network.duringUpload = [&](UploadSession&) { m_firmware.Set(newer); };
    RunToEnd();
    const auto uploads = m_network.Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].imageSize, 1000u);
    EXPECT_EQ(uploads[1].imageSize, 2000u);
}

class StopDuringRun : public UpgradeRunTest, public ::testing::WithParamInterface<BlockAt> {};

// Stop takes effect before it returns, wakes the wait the run is in, and nothing of the
// stopped run reaches the table afterwards; the next Start begins at the first row.
TEST_P(StopDuringRun, TakesEffectAtOnceAndNextStartBeginsAtFirstRow) {
    AddDevice("10.0.0.1", {.versions = {"1.0", std::nullopt, "2.0"}});
    AddDevice("10.0.0.2");
    m_network.blockAt = GetParam();
    m_run->StartStop();
    ASSERT_TRUE(m_network.WaitUntilBlocked());

    const auto stopAt = std::chrono::steady_clock::now();
    m_run->StartStop();
    EXPECT_FALSE(m_run->IsRunning());
    EXPECT_EQ(m_frontEnd.Caption(), "Start");
    // What the table shows the moment Stop has returned must stay.
    const std::size_t changesAtStop = m_log.Count();
    DeviceRowSnapshot before;
    m_table.GetRow(0, before);
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    const auto stopLatency = std::chrono::steady_clock::now() - stopAt;
    RecordProperty(
        "stop_to_threads_end_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(stopLatency).count()));

    EXPECT_EQ(m_log.Count(), changesAtStop);
    DeviceRowSnapshot after;
    m_table.GetRow(0, after);
    EXPECT_EQ(after.texts, before.texts);
    EXPECT_EQ(after.progress.caption, before.progress.caption);
    EXPECT_EQ(after.progress.percent, before.progress.percent);
    EXPECT_TRUE(m_frontEnd.Outcomes().empty());

    m_network.blockAt = BlockAt::Nowhere;
    m_clock.ReleasePauses();
    m_run->StartStop();
    ASSERT_TRUE(m_frontEnd.WaitForFinish());
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    EXPECT_EQ(m_frontEnd.StartedRows(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(Shown(1), "Upgrade complete");
}

INSTANTIATE_TEST_SUITE_P(Stages, StopDuringRun,
                         ::testing::Values(BlockAt::OldVersionQuery, BlockAt::Upload,
                                           BlockAt::EchoAttempt, BlockAt::RestartPause,
                                           BlockAt::ResponseQuery, BlockAt::ResponsePause));

TEST_F(UpgradeRunTest, NewRunStartsWhileTheStoppedOneWindsDown) {
    AddDevice("10.0.0.1");
    m_network.blockAt = BlockAt::Upload;
    for (int i = 0; i < 20; ++i) {
        m_run->StartStop();  // start
        m_run->StartStop();  // stop at once, wherever the run is
        EXPECT_FALSE(m_run->IsRunning());
    }
    ASSERT_TRUE(m_run->WaitForThreads(5s));
    EXPECT_EQ(m_frontEnd.Caption(), "Start");
}

}  // namespace
}  // namespace plinvar
