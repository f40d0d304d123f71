#include "run/UpgradeWorker.h"

#include <algorithm>
#include <memory>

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

// The outcome a final stage gives; none for a stage the turn goes on from.
std::optional<Outcome> OutcomeOfStage(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::Complete:
            return Outcome::Upgraded;
        case DeviceStage::Unchanged:
            return Outcome::Unchanged;
        case DeviceStage::NotVerified:
            return Outcome::NotVerified;
        case DeviceStage::AlreadyCurrent:
            return Outcome::AlreadyCurrent;
        case DeviceStage::Failed:
            return Outcome::Failed;
        case DeviceStage::ReadingVersion:
        case DeviceStage::Uploading:
        case DeviceStage::Restarting:
        case DeviceStage::WaitingForResponse:
            break;
    }
    return std::nullopt;
}

bool IsFinal(DeviceStage stage) {
    return OutcomeOfStage(stage).has_value();
}

}  // namespace

std::int32_t UploadPercent(std::int32_t blocksBegun, std::int32_t blockTotal) {
    if (blockTotal <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::int64_t{100} * blocksBegun / blockTotal);
}

void RunDevices(RunContext& context) {
    RunOnThreads(std::clamp(context.policy.parallel, 1, RunPolicy::kMostInFlight),
                 [&context] { UpgradeWorker(context).Run(); });
    if (!context.stop.IsRaised()) {
        context.finish();
    }
}

void UpgradeWorker::Run() {
    std::optional<Device> next = m_context.queue.Take();
    if (!next) {
        return;  // no device left for this lane: no probe to open
    }
    std::unique_ptr<DeviceServices> services = m_context.makeServices();
    const bool echoAvailable = services->OpenEchoProbe();
    for (; next && !RunStopped(); next = m_context.queue.Take()) {
        UpgradeDevice(*next, *services, echoAvailable);
    }
    services->CloseEchoProbe();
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
    if (m_turn->timedOut && !IsFinal(device.stage)) {
        Fail(device, DeviceFailure::DeviceTimedOut);
    }
    device.endedAt = std::chrono::system_clock::now();
    // A turn that ended short of a final stage (no image, say) failed.
    device.outcome = OutcomeOfStage(device.stage).value_or(Outcome::Failed);
    if (!IsSuccess(*device.outcome)) {
        const int failures = ++m_context.failures;
        if (m_context.policy.maxFailures && failures >= *m_context.policy.maxFailures) {
            m_context.queue.Close();  // the devices in flight still end their turns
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
    if (policy.skipCurrent && IsAlreadyCurrent(device.oldVersion, policy.expectVersion)) {
        EnterStage(device, DeviceStage::AlreadyCurrent);
        return;
    }
    UploadImage(device, credentials, services);
    if (Interrupted() || !device.uploaded) {
        return;
    }
    AwaitNewFirmware(device, credentials, services, echoAvailable);
}

void UpgradeWorker::UploadImage(DeviceState& device, const Credentials& credentials,
                                DeviceServices& services) {
    // One image serves the whole device; an image chosen meanwhile applies from the next.
    const std::shared_ptr<const FirmwareImage> image = m_context.image.Get();
    if (image->problem) {
        Fail(device, FailureOf(*image->problem));
        return;
    }
    const std::string fileName = UploadFileName(credentials.password);
    if (const auto refusal = CheckUpload(image->bytes->size(), fileName)) {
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
    const UploadOutcome outcome =
        services.Upload(*image->bytes, device.address, fileName, progress, TurnStop());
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
    context.expected = m_context.policy.expectVersion;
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
            EnterStage(device, DeviceStage::Complete);
            break;
        case AnswerVerdict::Unchanged:
            EnterStage(device, DeviceStage::Unchanged);
            break;
        case AnswerVerdict::KeepWaiting:  // the last query's verdict never is; nothing proved
        case AnswerVerdict::NotVerified:
            EnterStage(device, DeviceStage::NotVerified);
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
            EnterStage(device, DeviceStage::NotVerified);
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
                                                     DeviceServices& services) {
    VersionReading reading = services.ReadFirmwareVersion(device.address, credentials, TurnStop());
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
    std::optional<std::string> version = AskVersion(device, credentials, services);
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
    EnterStage(device, DeviceStage::Failed);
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
