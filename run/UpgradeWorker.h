#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/Device.h"
#include "run/RunContext.h"

namespace plinvar {

class DeviceServices;

// Removes line feeds from both ends of a version text (nothing else is trimmed).
std::string TrimLineFeeds(const std::string& text);

// An answer after the restart as a version: line feeds trimmed, and none when nothing but
// spaces, tabs, carriage returns or NULs is left (an agent still starting up may answer so).
std::optional<std::string> NewVersionOf(std::optional<std::string> answer);

// The whole percentage of blocks begun: 29 of 100 give 29, 2 of 3 give 66; 0 for no blocks.
std::int32_t UploadPercent(std::int32_t blocksBegun, std::int32_t blockTotal);

// Takes the run's devices up on as many lanes as the policy allows, each lane a thread with
// its own services, and ends the run once every lane is through (unless it was stopped).
void RunDevices(RunContext& context);

// One lane of a run: takes devices from the run's queue, one after another, until none is
// left or the run is stopped. Tells what happens only through the run's events, which name
// each device by its address.
class UpgradeWorker {
public:
    explicit UpgradeWorker(RunContext& context) : m_context(context) {}
    void Run();

private:
    void UpgradeDevice(const Device& listed, DeviceServices& services, bool echoAvailable);
    // The device's turn up to its last stage; returns early when its stop signal is raised.
    void TakeTurn(DeviceState& device, const Credentials& credentials, DeviceServices& services,
                  bool echoAvailable);
    void UploadImage(DeviceState& device, const Credentials& credentials, DeviceServices& services);
    // After a whole upload: the restart, then the device's answer with its new version.
    void AwaitNewFirmware(DeviceState& device, const Credentials& credentials,
                          DeviceServices& services, bool echoAvailable);
    void WaitForRestart(const DeviceAddress& address, DeviceServices& services, bool echoAvailable);
    // The first version that differs from the old one (or is the expected one), else the last
    // query's answer; none when the last query went unanswered.
    std::optional<std::string> WaitForResponse(const DeviceState& device,
                                               const Credentials& credentials,
                                               DeviceServices& services);
    void Judge(DeviceState& device, std::optional<std::string> version);
    void ReadVersion(DeviceState& device, VersionSlot which, const Credentials& credentials,
                     DeviceServices& services);
    void EnterStage(DeviceState& device, DeviceStage stage);
    void Fail(DeviceState& device, DeviceFailure failure, std::string deviceMessage = {});
    void Publish(RunEventKind kind, const DeviceState& device,
                 VersionSlot which = VersionSlot::Old);
    // The run was stopped: nothing more of it is told.
    bool RunStopped() const { return m_context.stop.IsRaised(); }
    // The device's turn is to end now: the run stopped or the turn ran out of time.
    bool Interrupted() const { return RunStopped() || m_turn->signal.IsRaised(); }
    const StopSignal& TurnStop() const { return m_turn->signal; }

    RunContext& m_context;
    std::shared_ptr<DeviceTurn> m_turn;  // of the device being upgraded
};

}  // namespace plinvar
