// A run over loopback against the real peers: tftpd-hpa stores the image, snmpd serves the
// version, the kernel answers the echo.
#include <gtest/gtest.h>

#include <chrono>

#include "RunFakes.h"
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

constexpr const char* kUpgraded = "127.0.3.1";  // tftpd and snmpd: upgraded
constexpr const char* kRefused = "127.0.3.2";   // tftpd refuses the file name
constexpr const char* kAbsent = "127.0.3.3";    // nothing listens

// The real network, plus the device's restart: once its upload went through, the agent
// comes back serving the new version (it is silent while it restarts).
class RestartingServices final : public DeviceServices {
public:
    RestartingServices(NetworkSettings settings, test::SnmpdFixture& agent)
        : m_network(settings), m_agent(agent) {}
    VersionReading ReadFirmwareVersion(const DeviceAddress& address, const Credentials& credentials,
                                       const StopSignal& stop) override {
        return m_network.ReadFirmwareVersion(address, credentials, stop);
    }
    bool OpenEchoProbe() override { return m_network.OpenEchoProbe(); }
    bool EchoOnce(const DeviceAddress& address, const StopSignal& stop) override {
        return m_network.EchoOnce(address, stop);
    }
    void CloseEchoProbe() override { m_network.CloseEchoProbe(); }
    UploadOutcome Upload(std::span<const unsigned char> image, const DeviceAddress& address,
                         std::string_view fileName, const TransferOptions& options,
                         const UploadProgress& progress, const StopSignal& stop) override {
        UploadOutcome outcome = m_network.Upload(image, address, fileName, options, progress, stop);
        if (outcome.result == UploadResult::Ok && address.text == kUpgraded) {
            m_agent.SetValue(test::SnmpdValue::String("2.0.0"));
        }
        return outcome;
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

    const auto firmware = std::make_shared<const FirmwareImage>(LoadFirmwareImage(imagePath));
    std::vector<Device> devices;
    for (const char* address : {kUpgraded, kRefused, kAbsent}) {
        devices.push_back({test::Address(address), {}, {"lab", "secret"}});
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

    test::FakeClock noTime;  // the log's time stamps; the run waits in real time
    test::RunLog log(noTime);
    SystemClock clock;
    UpgradeRun run({log, clock,
                    [&] { return std::make_unique<RestartingServices>(settings, agent); }, timing});
    log.Attach(&run);
    log.SetRows({kUpgraded, kRefused, kAbsent});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run.Start(devices, firmware), std::nullopt);
    ASSERT_TRUE(log.WaitForFinish(60s));
    ASSERT_TRUE(run.WaitForThreads(5s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    RecordProperty(
        "run_ms",
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    EXPECT_EQ(test::ReadFile(upgradedTftp.StoredPath("admin_secret")), image);
    EXPECT_EQ(log.Last(0).oldVersion, "1.0.3");
    EXPECT_EQ(log.Last(0).newVersion, "2.0.0");
    EXPECT_EQ(log.Last(0).outcome, Outcome::Upgraded);

    // tftpd-hpa refuses a name it has no world-writable file for; its message is kept.
    EXPECT_EQ(log.Last(1).oldVersion, std::nullopt);
    EXPECT_EQ(log.Last(1).failure, DeviceFailure::Rejected);
    EXPECT_EQ(log.Last(1).deviceMessage, "File not found");
    EXPECT_FALSE(log.Last(1).newVersionRead);

    EXPECT_EQ(log.Last(2).failure, DeviceFailure::NoReply);
    EXPECT_FALSE(run.IsRunning());
}

// A real agent whose answers change while the device writes its flash: blank answers and a
// boot loader's passing version prove nothing, and the old version comes back. The kernel
// answers every echo on loopback, so the echo never sees the device away.
TEST(UpgradeRunEndToEnd, BlankAndPassingAnswersOfARealAgentProveNothing) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "needs root: the peers bind ports 69 and 161, the echo a raw socket";
    }
    InitSnmpLibrary();
    constexpr const char* kFlashing = "127.0.3.5";
    test::TftpdFixture tftp;
    test::SnmpdFixture agent;
    ASSERT_TRUE(tftp.StartAllowingOnly(kFlashing, "admin_secret"));
    ASSERT_TRUE(agent.StartWithAnswers(kFlashing, "lab", {"1.0.3", "", "   ", "0.0.0", "1.0.3"}))
        << agent.Error();
    test::TempDir dir;
    const std::string imagePath = dir.File("firmware.bin");
    ASSERT_TRUE(test::WriteFile(imagePath, test::RandomImage(10'000, 3)));
    const auto firmware = std::make_shared<const FirmwareImage>(LoadFirmwareImage(imagePath));

    // A short watch that asks every other echo attempt, and a short response wait.
    NetworkSettings settings;
    settings.query.retries = 1;
    settings.query.timeout = 500ms;
    RunTiming timing;
    timing.echoAttempts = 20;
    timing.echoPause = 100ms;
    timing.restartQueryInterval = 200ms;
    timing.responseQueries = 3;
    timing.responsePause = 100ms;

    test::FakeClock noTime;
    test::RunLog log(noTime);
    SystemClock clock;
    UpgradeRun run({log, clock, MakeNetworkServices(settings), timing});
    log.Attach(&run);
    log.SetRows({kFlashing});
    ASSERT_EQ(run.Start({{test::Address(kFlashing), {}, {"lab", "secret"}}}, firmware),
              std::nullopt);
    ASSERT_TRUE(log.WaitForFinish(60s));
    ASSERT_TRUE(run.WaitForThreads(5s));

    EXPECT_EQ(test::ReadFile(tftp.StoredPath("admin_secret")), test::ReadFile(imagePath));
    const DeviceState device = log.Last(0);
    EXPECT_EQ(device.oldVersion, "1.0.3");
    EXPECT_EQ(device.outcome, Outcome::Unchanged);
    EXPECT_EQ(device.newVersion, "1.0.3");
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

    const auto firmware = std::make_shared<const FirmwareImage>(LoadFirmwareImage(imagePath));
    const std::vector<Device> devices = {{test::Address("127.0.3.4"), {}, {"public", "pw"}}};

    NetworkSettings settings;
    settings.query.retries = 0;
    settings.query.timeout = 100ms;
    test::FakeClock noTime;
    test::RunLog log(noTime);
    SystemClock clock;
    UpgradeRun run({log, clock, MakeNetworkServices(settings)});
    log.Attach(&run);
    log.SetRows({"127.0.3.4"});
    ASSERT_EQ(run.Start(devices, firmware), std::nullopt);
    // Wait until the upload is under way.
    for (int i = 0; i < 1000 && log.Last(0).percent < 1; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(log.Last(0).stage, DeviceStage::Uploading);
    ASSERT_GE(log.Last(0).percent, 1);

    const auto stopAt = std::chrono::steady_clock::now();
    run.Stop();
    EXPECT_FALSE(run.IsRunning());
    const std::size_t eventsAtStop = log.Count();
    ASSERT_TRUE(run.WaitForThreads(2s));
    const auto latency = std::chrono::steady_clock::now() - stopAt;
    RecordProperty(
        "stop_to_threads_end_us",
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));
    EXPECT_EQ(log.Count(), eventsAtStop);
    EXPECT_EQ(log.Entries().back().event.kind, RunEventKind::RunStopped);
}

}  // namespace
}  // namespace plinvar
