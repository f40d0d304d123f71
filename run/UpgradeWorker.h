#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/Device.h"
#include "run/JudgeVersionAnswer.h"
#include "run/RunContext.h"

namespace plinvar {

class DeviceServices;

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
    // The next device, unless none is to be taken up any more: a device whose turn could not
    // end inside the run's window is not taken (the run halts).
    std::optional<Device> TakeNext();
    void UpgradeDevice(const Device& listed, DeviceServices& services, bool echoAvailable);
    // The device's turn up to its last stage; returns early when its stop signal is raised.
    void TakeTurn(DeviceState& device, const Credentials& credentials, DeviceServices& services,
                  bool echoAvailable);
    // Sends the device its image (the run's, or its model's), failing it on the image's
    // refusal without sending a byte.
    void UploadImage(DeviceState& device, const JudgedImage& judged, const Credentials& credentials,
                     DeviceServices& services);
    // After a whole upload: the restart, then the device's answer with its new version.
    void AwaitNewFirmware(DeviceState& device, const Credentials& credentials,
                          DeviceServices& services, bool echoAvailable);
    // Watches the device go away and come back, and notes in `context` whether the echo saw
    // it restart. An answer that proves the new firmware, asked now and then meanwhile, ends
    // the watch at once and is returned; none otherwise.
    std::optional<Judgement> WaitForRestart(DeviceState& device, const Credentials& credentials,
                                            DeviceServices& services, bool echoAvailable,
                                            AnswerContext& context);
    void WaitFixedTime(DeviceState& device);
    // The first answer that ends the wait, judged as it arrives; else the last query's.
    // None when the wait was cut short or a query could not be made here.
    std::optional<Judgement> WaitForResponse(DeviceState& device, const Credentials& credentials,
                                             DeviceServices& services, AnswerContext& context);
    // The device's version now, line feeds trimmed; none when it did not answer or when this
    // machine could not ask (then `device.localError` says why) or the device refused our
    // SNMPv3 credentials (`device.snmpRefusal`).
    // With `askModel`, the same query asks the device's model too (`device.model`).
    std::optional<std::string> AskVersion(DeviceState& device, const Credentials& credentials,
                                          DeviceServices& services, bool askModel = false);
    // Whether asking again is pointless: this machine cannot, or the device refused us.
    static bool CannotAsk(const DeviceState& device);
    // Ends the turn when a query could not be made (this machine's failure) or was refused
    // (the device's refusal of our credentials, never taken for its silence).
    bool FailedLocally(DeviceState& device);
    // Front ends hear of a wait now and then, with what it has tried so far.
    void TellWaiting(const DeviceState& device);
    // How far into the run, on its clock.
    std::chrono::milliseconds RunTime() const;
    // Ends the turn on the answer the waits ended on.
    void Conclude(DeviceState& device, Judgement judgement);
    void ReadVersion(DeviceState& device, VersionSlot which, const Credentials& credentials,
                     DeviceServices& services);
    // The stage's event number; none when the run was stopped.
    std::optional<std::uint64_t> EnterStage(DeviceState& device, DeviceStage stage);
    // Ends the turn as `outcome`, told as a change of stage; the stage stays the one it ended
    // in.
    void End(DeviceState& device, Outcome outcome);
    // Waits until the front end's record holds the event (see UpgradeRun::SetRecordKept);
    // false when the turn is to end first.
    bool AwaitRecord(std::uint64_t sequence);
    void Fail(DeviceState& device, DeviceFailure failure, std::string deviceMessage = {});
    std::optional<std::uint64_t> Publish(RunEventKind kind, const DeviceState& device,
                                         VersionSlot which = VersionSlot::Old);
    // The run was stopped: nothing more of it is told.
    bool RunStopped() const { return m_context.stop.IsRaised(); }
    // The device's turn is to end now: the run stopped or the turn ran out of time.
    bool Interrupted() const { return RunStopped() || m_turn->signal.IsRaised(); }
    const StopSignal& TurnStop() const { return m_turn->signal; }

    RunContext& m_context;
    std::shared_ptr<DeviceTurn> m_turn;           // of the device being upgraded
    std::chrono::milliseconds m_toldWaitingAt{};  // the last Waiting event, or the stage's start
    std::chrono::milliseconds m_longestTurn{};    // of a device on this lane (LongestTurn)
};

}  // namespace plinvar
