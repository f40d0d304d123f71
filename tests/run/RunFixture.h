#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "RunFakes.h"
#include "devices/Device.h"
#include "fakes/ChildProcess.h"
#include "fakes/TestAddress.h"
#include "run/UpgradeRun.h"

namespace plinvar {

// A run over fake devices in virtual time, with every event it published.
class UpgradeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_firmware = WriteImage("firmware.bin", 1000);
        m_run = std::make_unique<UpgradeRun>(RunEnvironment{m_log, m_clock, m_network.Factory()});
        m_log.Attach(m_run.get());
    }
    void TearDown() override {
        m_run.reset();
        m_log.Attach(nullptr);
    }

    void AddDevice(const std::string& address, test::FakeDevice device = {},
                   const std::string& accessString = "public:secret") {
        m_devices.push_back({test::Address(address), {}, SplitAccessString(accessString)});
        m_network.devices[address] = std::move(device);
        ShowRows();
    }
    void ClearDevices() {
        m_devices.clear();
        ShowRows();
    }
    // The devices as they stand now go to the run under way, as a list loaded during it.
    void ReloadDevices() { m_run->ReplaceList(m_devices); }
    void ShowRows() {
        std::vector<std::string> addresses;
        for (const Device& device : m_devices) {
            addresses.push_back(device.address.text);
        }
        m_log.SetRows(std::move(addresses));
    }
    // The image at m_firmware, read as a front end reads it when the file is chosen; none for
    // no path.
    std::shared_ptr<const FirmwareImage> Image() const {
        return m_firmware.empty()
                   ? nullptr
                   : std::make_shared<const FirmwareImage>(LoadFirmwareImage(m_firmware));
    }
    std::optional<StartRefusal> Start(RunPolicy policy = {}) {
        return m_run->Start(m_devices, Image(), std::move(policy));
    }
    std::string WriteImage(const std::string& name, std::size_t size) {
        const std::string path = m_dir.File(name);
        test::WriteFile(path, std::string(size, 'x'));
        return path;
    }
    void RunToEnd(RunPolicy policy = {}) {
        ASSERT_EQ(Start(std::move(policy)), std::nullopt);
        ASSERT_TRUE(m_log.WaitForFinish());
        ASSERT_TRUE(m_run->WaitForThreads(std::chrono::seconds(5)));
    }
    DeviceState Last(int row) const { return m_log.Last(row); }

    test::TempDir m_dir;
    test::FakeClock m_clock;
    test::FakeNetwork m_network{m_clock};
    std::vector<Device> m_devices;
    std::string m_firmware;
    test::RunLog m_log{m_clock};
    std::unique_ptr<UpgradeRun> m_run;
};

}  // namespace plinvar
