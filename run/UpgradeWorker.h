#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/DeviceCredentials.h"
#include "run/RunContext.h"

namespace plinvar {

class DeviceServices;

// Removes line feeds from both ends of a version text (nothing else is trimmed).
std::string TrimLineFeeds(const std::string& text);

// The whole percentage of blocks begun: 29 of 100 give 29, 2 of 3 give 66; 0 for no blocks.
std::int32_t UploadPercent(std::int32_t blocksBegun, std::int32_t blockTotal);

// The per-device sequence of one run, walking the table from its first row until the row
// index passes the last row or the run is stopped. Events name a device by row and address:
// after a new list was loaded the row may hold another device. Runs on the run's own thread and
// tells what happens only through the run's events.
class UpgradeWorker {
public:
    explicit UpgradeWorker(RunContext& context) : m_context(context) {}
    void Run();

private:
    void UpgradeDevice(int row, std::string address, DeviceServices& services, bool echoAvailable);
    void UploadImage(DeviceState& device, const DeviceCredentials& credentials,
                     DeviceServices& services);
    void UpgradeSequence(DeviceState& device, const DeviceCredentials& credentials,
                         DeviceServices& services, bool echoAvailable);
    void WaitForRestart(const std::string& address, DeviceServices& services, bool echoAvailable);
    // The first version that differs from the old one, else the last query's answer; none
    // when the last query went unanswered.
    std::optional<std::string> WaitForResponse(const DeviceState& device,
                                               const DeviceCredentials& credentials,
                                               DeviceServices& services);
    void ReadVersion(DeviceState& device, VersionSlot which, const DeviceCredentials& credentials,
                     DeviceServices& services);
    void EnterStage(DeviceState& device, DeviceStage stage);
    void Fail(DeviceState& device, DeviceFailure failure, std::string deviceMessage = {});
    void Publish(RunEventKind kind, const DeviceState& device,
                 VersionSlot which = VersionSlot::Old);
    bool Stopped() const { return m_context.stop.IsRaised(); }

    RunContext& m_context;
};

}  // namespace plinvar
