#include "run/UpgradeWorker.h"

#include <algorithm>
#include <memory>

#include "run/LongestWait.h"
#include "run/MaintenanceWindow.h"
#include "run/RunOnThreads.h"
#include "transfer/FirmwareImage.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

namespace {

std::optional<DeviceFailure> FailureOf(UploadResult result) {
    switch (result) {
        case UploadResult::Ok:
        case UploadResult::Stopped:
            return std::nullopt;
        case UploadResult::ImageTooShort:
            return DeviceFailure::FirmwareTooShort;
        case UploadResult::ImageTooLarge:
            return DeviceFailure::FirmwareTooLarge;
        case UploadResult::NameTooLong:
            return DeviceFailure::PasswordTooLong;
        case UploadResult::NoReply:
            return DeviceFailure::NoReply;
        case UploadResult::Rejected:
            return DeviceFailure::Rejected;
        case UploadResult::PeerError:
            return DeviceFailure::DeviceError;
        case UploadResult::TimedOut:
            return DeviceFailure::UploadTimedOut;
        case UploadResult::BadOptionAnswer:
            return DeviceFailure::BadOptionAnswer;
        case UploadResult::LocalError:
            return DeviceFailure::LocalError;
    }
    return std::nullopt;
}

DeviceFailure FailureOf(ImageProblem problem) {
    switch (problem) {
        case ImageProblem::Unreadable:
            break;
        case ImageProblem::TooShort:
            return DeviceFailure::FirmwareTooShort;
        case ImageProblem::TooLarge:
            return DeviceFailure::FirmwareTooLarge;
    }
    return DeviceFailure::FirmwareUnreadable;
}

}  // namespace

std::int32_t UploadPercent(std::int32_t blocksBegun, std::int32_t blockTotal) {
    if (blockTotal <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::int64_t{100} * blocksBegun / blockTotal);
}

namespace {

// Tells the front ends why no further device is taken up, once, and takes none.
void Halt(RunContext& context, RunHalt halt) {
    context.queue.Close();
    if (context.halted.exchange(true)) {
        return;
    }
    RunEvent event;
    event.run = context.id;
    event.kind = RunEventKind::RunHalted;
    event.at = context.clock.Now() - context.startedAt;
    event.halt = halt;
    context.publish(std::move(event));
}

// The run's first event: whether this machine lets it watch restarts by echo, asked once of a
// probe as each lane opens its own, so the front ends hear it from the run, not the system.
void TellHowRestartsAreWatched(RunContext& context) {
    std::unique_ptr<DeviceServices> services = context.makeServices();
    RunEvent event;
    event.run = context.id;
    event.kind = RunEventKind::RunBegan;
    event.at = context.clock.Now() - context.startedAt;
    event.echoAvailable = services->OpenEchoProbe();
    services->CloseEchoProbe();
    context.publish(std::move(event));
}

// A run started before its window opens waits for it (Stop ends the wait), or, told not to
// wait, takes no device up. False when no device is to be taken up.
bool AwaitWindow(RunContext& context) {
    const std::optional<RunWindow>& window = context.policy.window;
    if (!window) {
        return true;
    }
    const auto now = context.WallNow();
    if (now >= window->opens || window->opens >= window->closes) {
        return true;  // open, or never open before it closes: the first take says so
    }
    if (!context.policy.waitForWindow) {
        Halt(context, {HaltCause::WindowClosed});
        return false;
    }
    RunEvent event;
    event.run = context.id;
    event.kind = RunEventKind::WindowWait;
    event.at = context.clock.Now() - context.startedAt;
    event.window = window;
    context.publish(std::move(event));
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(window->opens - now);
    return context.clock.Pause(wait, context.stop);
}

// Runs the waves one after another, each on the policy's lanes; without waves, one wave of
// every device. Ends after the last wave, or after one that fell short of its threshold.
void RunWaves(RunContext& context) {
    const RunPolicy& policy = context.policy;
    const int lanes = std::clamp(policy.parallel, 1, RunPolicy::kMostInFlight);
    const bool waved = !policy.waves.empty();
    const std::vector<int> sizes =
        waved ? WaveSizes(policy.waves, context.queue.Left()) : std::vector<int>{};
    for (std::size_t index = 0; !context.stop.IsRaised(); ++index) {
        const int number = static_cast<int>(index) + 1;
        if (waved) {
            // A list loaded during the run may hold more devices than planned: the last
            // size goes on.
            context.queue.Allow(index < sizes.size() ? sizes[index]
                                                     : (sizes.empty() ? 1 : sizes.back()));
            context.wave = number;
        }
        context.waveTaken = 0;
        context.waveSucceeded = 0;
        RunOnThreads(lanes, [&context] { UpgradeWorker(context).Run(); });
        if (!waved || context.stop.IsRaised() || context.waveTaken == 0 || context.halted ||
            context.queue.IsClosed()) {
            return;
        }
        WaveResult result;
        result.wave = number;
        result.devices = context.waveTaken;
        result.succeeded = context.waveSucceeded;
        result.threshold = policy.waveSuccessPercent;
        result.met = WaveMet(result.succeeded, result.devices, result.threshold);
        result.last = context.queue.Left() == 0;
        RunEvent event;
        event.run = context.id;
        event.kind = RunEventKind::WaveEnded;
        event.at = context.clock.Now() - context.startedAt;
        event.wave = result;
        context.publish(std::move(event));
        if (result.last) {
            return;
        }
        if (!result.met) {
            Halt(context, {HaltCause::WaveShort, number, policy.waveSuccessPercent});
            return;
        }
        if (policy.pauseBetweenWaves && !context.waveGate.Wait()) {
            if (!context.stop.IsRaised()) {
                Halt(context, {HaltCause::ByOperator, number});
            }
            return;
        }
    }
}

}  // namespace

void RunDevices(RunContext& context) {
    TellHowRestartsAreWatched(context);
    if (AwaitWindow(context)) {
        RunWaves(context);
    }
    if (!context.stop.IsRaised()) {
        context.finish();
    }
}

void UpgradeWorker::Run() {
    std::unique_ptr<DeviceServices> services = m_context.makeServices();
    const VersionQuerySettings query = services->QuerySettings();
    const std::optional<std::chrono::milliseconds> limit = m_context.policy.deviceTimeout;
    // Before the echo probe is open, whichever restart watch is the longer is planned with.
    m_longestTurn = std::max(LongestTurn(m_context.timing, query, limit, true),
                             LongestTurn(m_context.timing, query, limit, false));
    std::optional<Device> next = TakeNext();
    if (!next) {
        return;  // no device left for this lane: no probe to open
    }
    const bool echoAvailable = services->OpenEchoProbe();
    m_longestTurn = LongestTurn(m_context.timing, query, limit, echoAvailable);
    for (; next && !RunStopped(); next = TakeNext()) {
        UpgradeDevice(*next, *services, echoAvailable);
    }
    services->CloseEchoProbe();
}

std::optional<Device> UpgradeWorker::TakeNext() {
    const RunPolicy& policy = m_context.policy;
    if (policy.window) {
        const auto turnEnds = m_context.WallNow() + m_longestTurn;
        if (turnEnds > policy.window->closes && m_context.queue.Left() > 0) {
            Halt(m_context, {HaltCause::WindowClosed});
            return std::nullopt;
        }
    }
    std::optional<Device> next = m_context.queue.Take();
    if (next) {
        ++m_context.taken;
        ++m_context.waveTaken;
    }
    return next;
}

void UpgradeWorker::UpgradeDevice(const Device& listed, DeviceServices& services,
                                  bool echoAvailable) {
    m_turn = m_context.deviceTurns.Open();
    DeviceState device;
    device.address = listed.address;
    device.description = listed.description;
    device.startedAt = std::chrono::system_clock::now();
    device.takenAt = RunTime();
    device.expectedVersion = m_context.policy.expectVersion;
    device.timeLimit = m_context.policy.deviceTimeout;
    device.wave = m_context.wave;
    // Held for the whole turn: no other run on this machine talks to the device meanwhile.
    const DeviceClaim claim = services.ClaimDevice(listed.address, m_context.stop);
    const std::optional<std::uint64_t> taken = Publish(RunEventKind::DeviceTaken, device);

    if (claim.Refused()) {
        device.localError = HeldByAnotherRunText(claim.Holder());
        Fail(device, DeviceFailure::LocalError);
    } else if (taken && AwaitRecord(*taken)) {
        // Nothing goes to the device before the record says it was taken up.
        TakeTurn(device, listed.credentials, services, echoAvailable);
    }
    m_context.deviceTurns.Close(m_turn);
    if (RunStopped()) {
        return;
    }
    if (m_turn->timedOut && !device.outcome) {
        Fail(device, DeviceFailure::DeviceTimedOut);
    }
    if (!device.outcome) {
        // A turn cut short without an end of its own (its record refused, say) failed.
        device.outcome = Outcome::Failed;
        device.endedAt = std::chrono::system_clock::now();
    }
    if (IsSuccess(*device.outcome)) {
        ++m_context.waveSucceeded;
    } else {
        const int failures = ++m_context.failures;
        if (m_context.policy.maxFailures && failures >= *m_context.policy.maxFailures) {
            m_context.queue.Close();  // the devices in flight still end their turns
        }
        const std::optional<int> share = m_context.policy.maxFailurePercent;
        if (share && FailureShareExceeded(failures, m_context.taken, *share)) {
            Halt(m_context, {HaltCause::FailureShare, 0, *share});
        }
    }
    Publish(RunEventKind::DeviceDone, device);
}

void UpgradeWorker::TakeTurn(DeviceState& device, const Credentials& credentials,
                             DeviceServices& services, bool echoAvailable) {
    ReadVersion(device, VersionSlot::Old, credentials, services);
    if (Interrupted() || FailedLocally(device)) {
        return;
    }
    const RunPolicy& policy = m_context.policy;
    // One image serves the whole device; an image chosen meanwhile applies from the next.
    JudgedImage judged = m_context.image.Get();
    if (!policy.imagesByModel.empty()) {
        const ModelChoice choice = ChooseImageForModel(policy.imagesByModel, device.model);
        if (choice.result != ModelChoice::Result::Chosen) {
            // Nothing of an image goes to a device that is not of its model.
            device.modelChoice = choice.result;
            if (choice.result == ModelChoice::Result::SeveralMatch) {
                device.matchingImages = ImageFileName(choice.image->image->path) + ", " +
                                        ImageFileName(choice.other->image->path);
            }
            End(device, Outcome::WrongModel);
            return;
        }
        judged = {choice.image->image, RefuseImage(*choice.image->image, policy.transfer)};
        if (choice.image->expectVersion) {
            device.expectedVersion = choice.image->expectVersion;
        }
    }
    if (judged.image && !judged.image->path.empty()) {
        device.imageName = ImageFileName(judged.image->path);
    }
    if (SkipsAsCurrent(device.oldVersion, device.expectedVersion, policy)) {
        End(device, Outcome::AlreadyCurrent);
        return;
    }
    UploadImage(device, judged, credentials, services);
    if (Interrupted() || !device.uploaded) {
        return;
    }
    AwaitNewFirmware(device, credentials, services, echoAvailable);
}

void UpgradeWorker::UploadImage(DeviceState& device, const JudgedImage& judged,
                                const Credentials& credentials, DeviceServices& services) {
    if (judged.image == nullptr || judged.refusal) {
        Fail(device,
             FailureOf(judged.refusal ? judged.refusal->problem : ImageProblem::Unreadable));
        return;
    }
    const FirmwareImage* image = judged.image.get();
    const std::string fileName = UploadFileName(credentials.password);
    // The image passed for the run; the name carries this device's password.
    if (const auto refusal =
            CheckUpload(image->bytes->size(), fileName, m_context.policy.transfer)) {
        Fail(device, *FailureOf(refusal->result));
        return;
    }

    device.imageSha256 = image->sha256;
    EnterStage(device, DeviceStage::Uploading);
    auto progress = [this, &device](std::int32_t begun, std::int32_t total, bool whole) {
        if (whole) {
            // Published at the last acknowledgement, under the lock Stop closes the run's
            // events with: a Stop from here on finds a device that holds the whole image.
            device.uploaded = true;
            device.percent = 100;
            Publish(RunEventKind::UploadPercent, device);
            return;
        }
        const std::int32_t percent = UploadPercent(begun, total);
        if (percent != device.percent) {
            device.percent = percent;
            Publish(RunEventKind::UploadPercent, device);
        }
    };
    const UploadOutcome outcome = services.Upload(*image->bytes, device.address, fileName,
                                                  m_context.policy.transfer, progress, TurnStop());
    if (const auto failure = FailureOf(outcome.result)) {
        device.localError = outcome.localError;
        Fail(device, *failure, outcome.deviceMessage);
    } else {
        device.uploaded = outcome.result == UploadResult::Ok;
    }
}

void UpgradeWorker::AwaitNewFirmware(DeviceState& device, const Credentials& credentials,
                                     DeviceServices& services, bool echoAvailable) {
    // The record says the device holds the image before its restart is watched for.
    const std::optional<std::uint64_t> restarting = EnterStage(device, DeviceStage::Restarting);
    if (!restarting || !AwaitRecord(*restarting)) {
        return;
    }
    AnswerContext context;
    context.oldVersion = device.oldVersion;
    context.expected = device.expectedVersion;
    std::optional<Judgement> judgement =
        WaitForRestart(device, credentials, services, echoAvailable, context);
    if (!judgement) {
        if (Interrupted() || FailedLocally(device)) {
            return;
        }
        EnterStage(device, DeviceStage::WaitingForResponse);
        judgement = WaitForResponse(device, credentials, services, context);
    }
    // An answer already judged ends the turn even when its time ran out meanwhile.
    if (RunStopped() || (!judgement && (Interrupted() || FailedLocally(device)))) {
        return;
    }
    Conclude(device, std::move(*judgement));
}

// The version the wait ended on is the new one: a query after it could fail and leave an
// upgrade without the version that proves it.
void UpgradeWorker::Conclude(DeviceState& device, Judgement judgement) {
    device.newVersion = std::move(judgement.version);
    device.newVersionRead = true;
    switch (judgement.verdict) {
        case AnswerVerdict::Upgraded:
            End(device, Outcome::Upgraded);
            break;
        case AnswerVerdict::Unchanged:
            End(device, Outcome::Unchanged);
            break;
        case AnswerVerdict::KeepWaiting:  // the last query's verdict never is; nothing proved
        case AnswerVerdict::NotVerified:
            End(device, Outcome::NotVerified);
            break;
        case AnswerVerdict::UnexpectedVersion:
            Fail(device, DeviceFailure::UnexpectedVersion);
            break;
        case AnswerVerdict::NotBack:
            // It answered before the upload: silence now means it may not have come back.
            Fail(device, DeviceFailure::NotBack);
            break;
        case AnswerVerdict::NoResponse:
            device.failure = DeviceFailure::NoResponse;
            End(device, Outcome::NotVerified);
            break;
    }
    Publish(RunEventKind::VersionRead, device, VersionSlot::New);
}

std::optional<Judgement> UpgradeWorker::WaitForRestart(DeviceState& device,
                                                       const Credentials& credentials,
                                                       DeviceServices& services, bool echoAvailable,
                                                       AnswerContext& context) {
    if (!echoAvailable) {
        WaitFixedTime(device);
        return std::nullopt;
    }
    const RunTiming& timing = m_context.timing;
    // A restart is the device going away and coming back: one that keeps running its old
    // firmware for a while (writing flash, say) answers at once and is not back yet.
    bool echoAnswered = false;    // a device that never answers echo may filter it
    bool echoUnanswered = false;  // it went away, or has not come back yet
    bool lastAnswered = false;
    std::chrono::milliseconds askedAt = device.stageStartedAt;
    context.moment = AnswerMoment::RestartWatch;
    for (int attempt = 0; attempt < timing.echoAttempts &&
                          RunTime() - device.stageStartedAt < timing.restartWatchLimit;
         ++attempt) {
        // One query at a time, between echo attempts: a lane waits for its device alone. Not
        // while the echo sees it away: its agent is silent too, and the echo sees it back
        // sooner than a query's resends would.
        if ((lastAnswered || !echoAnswered) && RunTime() - askedAt >= timing.restartQueryInterval) {
            askedAt = RunTime();
            std::optional<std::string> answer = AskVersion(device, credentials, services);
            if (CannotAsk(device)) {
                return std::nullopt;
            }
            Judgement judgement = JudgeVersionAnswer(answer, context);
            context.previousAnswer = std::move(answer);
            if (judgement.verdict != AnswerVerdict::KeepWaiting) {
                return judgement;
            }
        }
        const bool answered = services.EchoOnce(device.address, TurnStop());
        ++device.waitAttempts;
        if (answered && echoUnanswered) {
            context.restartSeen = true;  // away, and back
            return std::nullopt;
        }
        if (!answered && echoAnswered) {
            context.restartSeen = true;  // up, then away
        }
        echoUnanswered = echoUnanswered || !answered;
        echoAnswered = echoAnswered || answered;
        lastAnswered = answered;
        if (!m_context.clock.Pause(timing.echoPause, TurnStop())) {
            return std::nullopt;
        }
        TellWaiting(device);
    }
    return std::nullopt;
}

void UpgradeWorker::WaitFixedTime(DeviceState& device) {
    const RunTiming& timing = m_context.timing;
    for (int i = 0; i < timing.fixedRestartPauses; ++i) {
        if (!m_context.clock.Pause(timing.fixedRestartPause, TurnStop())) {
            return;
        }
        ++device.waitAttempts;
        TellWaiting(device);
    }
}

std::optional<Judgement> UpgradeWorker::WaitForResponse(DeviceState& device,
                                                        const Credentials& credentials,
                                                        DeviceServices& services,
                                                        AnswerContext& context) {
    const RunTiming& timing = m_context.timing;
    context.moment = AnswerMoment::LastQuery;
    Judgement judgement = JudgeVersionAnswer(std::nullopt, context);  // when nothing is asked
    for (int query = 0; query < timing.responseQueries; ++query) {
        std::optional<std::string> answer = AskVersion(device, credentials, services);
        ++device.waitAttempts;
        if (CannotAsk(device)) {
            return std::nullopt;
        }
        const bool last = query + 1 == timing.responseQueries;
        context.moment = last ? AnswerMoment::LastQuery : AnswerMoment::ResponseWait;
        judgement = JudgeVersionAnswer(answer, context);
        context.previousAnswer = std::move(answer);
        // Judged before the pause, so the turn's limit cannot lose an answer that ends it.
        if (!last && judgement.verdict != AnswerVerdict::KeepWaiting) {
            return judgement;
        }
        if (!m_context.clock.Pause(timing.responsePause, TurnStop())) {
            return std::nullopt;
        }
        TellWaiting(device);
    }
    return judgement;
}

std::optional<std::string> UpgradeWorker::AskVersion(DeviceState& device,
                                                     const Credentials& credentials,
                                                     DeviceServices& services, bool askModel) {
    VersionReading reading =
        askModel ? services.ReadVersionAndModel(device.address, credentials, TurnStop())
                 : services.ReadFirmwareVersion(device.address, credentials, TurnStop());
    if (askModel) {
        device.model = std::move(reading.model);
        device.modelRead = true;
    }
    if (!reading.localError.empty()) {
        device.localError = std::move(reading.localError);
    }
    // A refusal is the device's answer to our credentials: asking again will not change it.
    if (reading.refusal != SnmpRefusal::None) {
        device.snmpRefusal = reading.refusal;
    }
    std::optional<std::string>& version = reading.version;
    if (version) {
        version = TrimLineFeeds(*version);
    }
    return version;
}

void UpgradeWorker::TellWaiting(const DeviceState& device) {
    const std::chrono::milliseconds now = RunTime();
    if (now - m_toldWaitingAt >= m_context.timing.waitingInterval) {
        m_toldWaitingAt = now;
        Publish(RunEventKind::Waiting, device);
    }
}

std::chrono::milliseconds UpgradeWorker::RunTime() const {
    return m_context.clock.Now() - m_context.startedAt;
}

void UpgradeWorker::ReadVersion(DeviceState& device, VersionSlot which,
                                const Credentials& credentials, DeviceServices& services) {
    // The model comes with the first answer, judged by the same rule as its version.
    const bool askModel = which == VersionSlot::Old && !m_context.policy.imagesByModel.empty();
    std::optional<std::string> version = AskVersion(device, credentials, services, askModel);
    if (which == VersionSlot::Old) {
        device.oldVersion = std::move(version);
        device.oldVersionRead = true;
    } else {
        device.newVersion = std::move(version);
        device.newVersionRead = true;
    }
    Publish(RunEventKind::VersionRead, device, which);
}

std::optional<std::uint64_t> UpgradeWorker::EnterStage(DeviceState& device, DeviceStage stage) {
    device.stage = stage;
    device.percent = stage == DeviceStage::Uploading ? 0 : 100;
    device.stageStartedAt = RunTime();
    device.waitAttempts = 0;
    m_toldWaitingAt = device.stageStartedAt;
    return Publish(RunEventKind::StageChanged, device);
}

void UpgradeWorker::End(DeviceState& device, Outcome outcome) {
    device.outcome = outcome;
    device.endedAt = std::chrono::system_clock::now();
    device.percent = 100;
    device.stageStartedAt = RunTime();
    device.waitAttempts = 0;
    Publish(RunEventKind::StageChanged, device);
}

bool UpgradeWorker::AwaitRecord(std::uint64_t sequence) {
    return m_context.events.AwaitRecorded(m_context.id, sequence, TurnStop());
}

bool UpgradeWorker::CannotAsk(const DeviceState& device) {
    return !device.localError.empty() || device.snmpRefusal != SnmpRefusal::None;
}

bool UpgradeWorker::FailedLocally(DeviceState& device) {
    if (device.snmpRefusal != SnmpRefusal::None) {
        Fail(device, DeviceFailure::SnmpRefused);
        return true;
    }
    if (device.localError.empty()) {
        return false;
    }
    // This machine could not ask: the device's silence says nothing about it.
    Fail(device, DeviceFailure::LocalError);
    return true;
}

void UpgradeWorker::Fail(DeviceState& device, DeviceFailure failure, std::string deviceMessage) {
    device.failure = failure;
    device.deviceMessage = std::move(deviceMessage);
    End(device, Outcome::Failed);
}

std::optional<std::uint64_t> UpgradeWorker::Publish(RunEventKind kind, const DeviceState& device,
                                                    VersionSlot which) {
    RunEvent event;
    event.run = m_context.id;
    event.kind = kind;
    event.which = which;
    event.at = RunTime();
    event.device = device;
    return m_context.publish(std::move(event));
}

}  // namespace plinvar
