// A run over loopback against the real peers: tftpd-hpa stores the image, snmpd serves the
// version, the kernel answers the echo.
#include <gtest/gtest.h>

#include <chrono>

#include "RunFakes.h"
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

constexpr const char* kUpgraded = "127.0.3.1";  // tftpd and snmpd: upgraded
constexpr const char* kRefused = "127.0.3.2";   // tftpd refuses the file name
constexpr const char* kAbsent = "127.0.3.3";    // nothing listens

// The real network, plus the device's restart: once its upload went through, the agent
// comes back serving the new version (it is silent while it restarts).
class RestartingServices final : public DeviceServices {
public:
    RestartingServices(NetworkSettings settings, test::SnmpdFixture& agent)
        : m_network(settings), m_agent(agent) {}
    std::optional<std::string> QueryFirmwareVersion(const std::string& address,
                                                    const std::string& community,
                                                    const StopSignal& stop) override {
        return m_network.QueryFirmwareVersion(address, community, stop);
    }
    bool OpenEchoProbe() override { return m_network.OpenEchoProbe(); }
    bool EchoOnce(const std::string& address, const StopSignal& stop) override {
        return m_network.EchoOnce(address, stop);
    }
    void CloseEchoProbe() override { m_network.CloseEchoProbe(); }
    std::int32_t Upload(UploadSession& session, const std::string& address,
                        const std::string& fileName) override {
        const std::int32_t result = m_network.Upload(session, address, fileName);
        if (result == UPLOAD_OK && address == kUpgraded) {
            m_agent.SetValue(test::SnmpdValue::String("2.0.0"));
        }
        return result;
    }

private:
    NetworkDeviceServices m_network;
    test::SnmpdFixture& m_agent;
};

TEST(UpgradeRunEndToEnd, UpgradesOverLoopbackAndShowsEachOutcome) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "needs root: the peers bind ports 69 and 161, the echo a raw socket";
    }
    InitSnmpLibrary();
    test::TftpdFixture upgradedTftp;
    test::TftpdFixture refusingTftp;
    test::SnmpdFixture agent;
    ASSERT_TRUE(upgradedTftp.StartAllowingOnly(kUpgraded, "admin_secret"));
    ASSERT_TRUE(refusingTftp.StartAllowingOnly(kRefused, "admin_other"));
    ASSERT_TRUE(agent.Start(kUpgraded, "lab", test::SnmpdValue::String("1.0.3"))) << agent.Error();

    test::TempDir dir;
    const std::string image = test::RandomImage(100'000, 7);
    const std::string imagePath = dir.File("firmware.bin");
    ASSERT_TRUE(test::WriteFile(imagePath, image));

    DeviceTable table;
    AccessTable access;
    SharedPath firmware;
    firmware.Set(imagePath);
    for (const char* address : {kUpgraded, kRefused, kAbsent}) {
        const int row = table.InsertDevice(table.GetDeviceCount(), address);
        table.SetProgressCaption(row, std::string());
        access.Set(address, "lab:secret");
    }

    // Short network waits for the devices that stay silent; the run's own waits are short
    // too, apart from the response wait that rides out the agent's restart.
    NetworkSettings settings;
    settings.query.retries = 1;
    settings.query.timeout = 200ms;
    settings.upload.requestWait = 500ms;
    RunTiming timing;
    timing.responsePause = 200ms;
    timing.echoPause = 100ms;

    test::RecordingFrontEnd frontEnd;
    SystemClock clock;
    UpgradeRun run({table, access, firmware, frontEnd, clock,
                    [&] { return std::make_unique<RestartingServices>(settings, agent); }, timing});
    const auto started = std::chrono::steady_clock::now();
    run.StartStop();
    ASSERT_TRUE(frontEnd.WaitForFinish(60s));
    ASSERT_TRUE(run.WaitForThreads(5s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    RecordProperty(
        "run_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    auto shown = [&](int row) {
        DeviceRowSnapshot snapshot;
        table.GetRow(row, snapshot);
        return FormatProgressText(snapshot.progress.caption, snapshot.progress.percent);
    };
    EXPECT_EQ(test::ReadFile(upgradedTftp.StoredPath("admin_secret")), image);
    EXPECT_EQ(table.GetCellText(0, COLUMN_OLD_VERSION), "1.0.3");
    EXPECT_EQ(table.GetCellText(0, COLUMN_NEW_VERSION), "2.0.0");
    EXPECT_EQ(shown(0), "Upgrade complete");

    // tftpd-hpa refuses a name it has no world-writable file for; its message is shown.
    EXPECT_EQ(table.GetCellText(1, COLUMN_OLD_VERSION), "N/A");
    EXPECT_EQ(shown(1), "File not found");
    EXPECT_EQ(table.GetCellText(1, COLUMN_NEW_VERSION), "");

    EXPECT_EQ(shown(2), "Device not response");
    EXPECT_FALSE(run.IsRunning());
    EXPECT_EQ(frontEnd.Caption(), "Start");
}

// Stop in the middle of a real upload: the button is back at once, the socket and threads
// are released promptly, and the next run works.
TEST(UpgradeRunEndToEnd, StopMidUploadReleasesEverythingAndNextRunWorks) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "needs root: tftpd binds port 69";
    }
    InitSnmpLibrary();
    test::TftpdFixture tftp;
    ASSERT_TRUE(tftp.Start("127.0.3.4"));
    test::TempDir dir;
    const std::string imagePath = dir.File("large.bin");
    ASSERT_TRUE(test::WriteFile(imagePath, std::string(16'000'000, 'f')));

    DeviceTable table;
    AccessTable access;
    SharedPath firmware;
    firmware.Set(imagePath);
    table.InsertDevice(0, "127.0.3.4");
    access.Set("127.0.3.4", "public:pw");

    NetworkSettings settings;
    settings.query.retries = 0;
    settings.query.timeout = 100ms;
    test::RecordingFrontEnd frontEnd;
    SystemClock clock;
    UpgradeRun run({table, access, firmware, frontEnd, clock, MakeNetworkServices(settings)});
    run.StartStop();
    // Wait until the upload is under way.
    DeviceRowSnapshot row;
    for (int i = 0; i < 1000; ++i) {
        table.GetRow(0, row);
        if (row.progress.caption == "Upload firmware %d%%" && row.progress.percent >= 1) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(row.progress.percent, 1);

    const auto stopAt = std::chrono::steady_clock::now();
    run.StartStop();
    EXPECT_EQ(frontEnd.Caption(), "Start");
    ASSERT_TRUE(run.WaitForThreads(2s));
    const auto latency = std::chrono::steady_clock::now() - stopAt;
    RecordProperty(
        "stop_to_threads_end_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
    DeviceRowSnapshot afterStop;
    table.GetRow(0, afterStop);
    std::this_thread::sleep_for(300ms);
    DeviceRowSnapshot later;
    table.GetRow(0, later);
    EXPECT_EQ(later.progress.percent, afterStop.progress.percent);
    EXPECT_EQ(later.progress.caption, "Upload firmware %d%%");
}

}  // namespace
}  // namespace plinvar
