#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "RunFakes.h"
#include "fakes/ChildProcess.h"
#include "run/UpgradeRun.h"

namespace plinvar {

// A run over fake devices in virtual time, with every event it published.
class UpgradeRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_firmware.Set(WriteImage("firmware.bin", 1000));
        m_run = std::make_unique<UpgradeRun>(
            RunEnvironment{m_table, m_access, m_firmware, m_log, m_clock, m_network.Factory()});
        m_log.Attach(m_run.get());
    }
    void TearDown() override {
        m_run.reset();
        m_log.Attach(nullptr);
    }

    void AddDevice(const std::string& address, test::FakeDevice device = {},
                   const std::string& accessString = "public:secret") {
        m_table.InsertDevice(m_table.GetDeviceCount(), address);
        m_access.Set(address, accessString);
        m_network.devices[address] = std::move(device);
    }
    std::string WriteImage(const std::string& name, std::size_t size) {
        const std::string path = m_dir.File(name);
        test::WriteFile(path, std::string(size, 'x'));
        return path;
    }
    void RunToEnd(RunPolicy policy = {}) {
        ASSERT_EQ(m_run->Start(std::move(policy)), std::nullopt);
        ASSERT_TRUE(m_log.WaitForFinish());
        ASSERT_TRUE(m_run->WaitForThreads(std::chrono::seconds(5)));
    }
    DeviceState Last(int row) const { return m_log.Last(row); }

    test::TempDir m_dir;
    test::FakeClock m_clock;
    test::FakeNetwork m_network{m_clock};
    DeviceTable m_table;
    AccessTable m_access;
    SharedPath m_firmware;
    test::RunLog m_log{m_clock};
    std::unique_ptr<UpgradeRun> m_run;
};

}  // namespace plinvar
