#include "run/UpgradeWorker.h"

#include <memory>
#include <unordered_set>

#include "transfer/FirmwareImage.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

namespace {

constexpr const char* kFileNamePrefix = "admin_";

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

Verdict VerdictOf(const DeviceState& device) {
    switch (device.stage) {
        case DeviceStage::Complete:
            return Verdict::Upgraded;
        case DeviceStage::Unchanged:
            return Verdict::Unchanged;
        case DeviceStage::NotVerified:
            return Verdict::NotVerified;
        case DeviceStage::ReadingVersion:
        case DeviceStage::Uploading:
        case DeviceStage::Restarting:
        case DeviceStage::WaitingForResponse:
        case DeviceStage::Failed:
            break;
    }
    return Verdict::Failed;
}

}  // namespace

std::string TrimLineFeeds(const std::string& text) {
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of('\n');
    return text.substr(first, last - first + 1);
}

std::int32_t UploadPercent(std::int32_t blocksBegun, std::int32_t blockTotal) {
    if (blockTotal <= 0) {
        return 0;
    }
    return static_cast<std::int32_t>(std::int64_t{100} * blocksBegun / blockTotal);
}

void UpgradeWorker::Run() {
    std::unique_ptr<DeviceServices> services = m_context.makeServices();
    const bool echoAvailable = services->OpenEchoProbe();
    // A device list loaded during the run replaces the rows: the run then walks the new list
    // from its top, past the devices it has already taken up, so none is skipped unseen.
    std::unordered_set<std::string> taken;
    std::uint64_t generation = m_context.table.Generation();
    for (int row = 0; !Stopped(); ++row) {
        if (const std::uint64_t now = m_context.table.Generation(); now != generation) {
            generation = now;
            row = 0;
        }
        if (row >= m_context.table.GetDeviceCount()) {
            break;
        }
        // Empty when the list was replaced just now: the next turn starts the new one.
        std::string address = m_context.table.GetCellText(row, COLUMN_ADDRESS);
        if (!address.empty() && taken.insert(address).second) {
            UpgradeDevice(row, std::move(address), *services, echoAvailable);
        }
    }
    services->CloseEchoProbe();
    if (!Stopped()) {
        m_context.finish();
    }
}

void UpgradeWorker::UpgradeDevice(int row, std::string address, DeviceServices& services,
                                  bool echoAvailable) {
    m_context.currentRow = row;
    DeviceState device;
    device.row = row;
    device.address = std::move(address);
    device.startedAt = std::chrono::system_clock::now();
    Publish(RunEventKind::DeviceTaken, device);

    const DeviceCredentials credentials = LookUpCredentials(m_context.access, device.address);
    ReadVersion(device, VersionSlot::Old, credentials, services);
    if (Stopped()) {
        return;
    }
    UploadImage(device, credentials, services);
    if (Stopped()) {
        return;
    }
    if (device.uploaded) {
        UpgradeSequence(device, credentials, services, echoAvailable);
        if (Stopped()) {
            return;
        }
    }
    device.endedAt = std::chrono::system_clock::now();
    device.verdict = VerdictOf(device);
    Publish(RunEventKind::DeviceDone, device);
}

void UpgradeWorker::UploadImage(DeviceState& device, const DeviceCredentials& credentials,
                                DeviceServices& services) {
    // One path serves the whole device; an image chosen meanwhile applies from the next.
    const LoadedImage image = ReadFirmwareImage(m_context.firmwarePath.Get());
    if (image.problem) {
        Fail(device, FailureOf(*image.problem));
        return;
    }
    const std::string fileName = kFileNamePrefix + credentials.password;
    if (const auto refusal = CheckUpload(image.bytes->size(), fileName)) {
        Fail(device, *FailureOf(*refusal));
        return;
    }

    EnterStage(device, DeviceStage::Uploading);
    auto progress = [this, &device](std::int32_t begun, std::int32_t total) {
        const std::int32_t percent = UploadPercent(begun, total);
        if (percent != device.percent) {
            device.percent = percent;
            Publish(RunEventKind::UploadPercent, device);
        }
    };
    const UploadOutcome outcome =
        services.Upload(*image.bytes, device.address, fileName, progress, m_context.stop);
    if (const auto failure = FailureOf(outcome.result)) {
        Fail(device, *failure, outcome.deviceMessage);
    } else {
        device.uploaded = outcome.result == UploadResult::Ok;
    }
}

void UpgradeWorker::UpgradeSequence(DeviceState& device, const DeviceCredentials& credentials,
                                    DeviceServices& services, bool echoAvailable) {
    EnterStage(device, DeviceStage::Restarting);
    WaitForRestart(device.address, services, echoAvailable);
    if (Stopped()) {
        return;
    }
    EnterStage(device, DeviceStage::WaitingForResponse);
    std::optional<std::string> version = WaitForResponse(device, credentials, services);
    if (Stopped()) {
        return;
    }
    // The version the wait ended on is the new one: a query after it could fail and leave
    // an upgrade without the version that proves it.
    if (!version) {
        device.failure = DeviceFailure::NoResponse;
        EnterStage(device, DeviceStage::NotVerified);
    } else if (!device.oldVersion) {
        EnterStage(device, DeviceStage::NotVerified);  // nothing to compare with
    } else {
        EnterStage(device,
                   *version != *device.oldVersion ? DeviceStage::Complete : DeviceStage::Unchanged);
    }
    device.newVersion = std::move(version);
    device.newVersionRead = true;
    Publish(RunEventKind::VersionRead, device, VersionSlot::New);
}

void UpgradeWorker::WaitForRestart(const std::string& address, DeviceServices& services,
                                   bool echoAvailable) {
    const RunTiming& timing = m_context.timing;
    if (!echoAvailable) {
        for (int i = 0; i < timing.fixedRestartPauses; ++i) {
            if (!m_context.clock.Pause(timing.fixedRestartPause, m_context.stop)) {
                return;
            }
        }
        return;
    }
    // A restart is the device going away and coming back: one that keeps running its old
    // firmware for a while (writing flash, say) answers at once and is not back yet.
    bool wentAway = false;
    for (int attempt = 0; attempt < timing.echoAttempts; ++attempt) {
        const bool answered = services.EchoOnce(address, m_context.stop);
        if (answered && wentAway) {
            return;
        }
        wentAway = wentAway || !answered;
        if (!m_context.clock.Pause(timing.echoPause, m_context.stop)) {
            return;
        }
    }
}

std::optional<std::string> UpgradeWorker::WaitForResponse(const DeviceState& device,
                                                          const DeviceCredentials& credentials,
                                                          DeviceServices& services) {
    const RunTiming& timing = m_context.timing;
    std::optional<std::string> answer;
    for (int query = 0; query < timing.responseQueries; ++query) {
        answer =
            services.QueryFirmwareVersion(device.address, credentials.community, m_context.stop);
        if (answer) {
            answer = TrimLineFeeds(*answer);
        }
        if (!m_context.clock.Pause(timing.responsePause, m_context.stop)) {
            return std::nullopt;
        }
        // The old version keeps the wait going: the device may not have restarted yet.
        if (answer && (!device.oldVersion || *answer != *device.oldVersion)) {
            return answer;
        }
    }
    return answer;
}

void UpgradeWorker::ReadVersion(DeviceState& device, VersionSlot which,
                                const DeviceCredentials& credentials, DeviceServices& services) {
    auto version =
        services.QueryFirmwareVersion(device.address, credentials.community, m_context.stop);
    if (version) {
        version = TrimLineFeeds(*version);
    }
    if (which == VersionSlot::Old) {
        device.oldVersion = std::move(version);
        device.oldVersionRead = true;
    } else {
        device.newVersion = std::move(version);
        device.newVersionRead = true;
    }
    Publish(RunEventKind::VersionRead, device, which);
}

void UpgradeWorker::EnterStage(DeviceState& device, DeviceStage stage) {
    device.stage = stage;
    device.percent = stage == DeviceStage::Uploading ? 0 : 100;
    Publish(RunEventKind::StageChanged, device);
}

void UpgradeWorker::Fail(DeviceState& device, DeviceFailure failure, std::string deviceMessage) {
    device.failure = failure;
    device.deviceMessage = std::move(deviceMessage);
    EnterStage(device, DeviceStage::Failed);
}

void UpgradeWorker::Publish(RunEventKind kind, const DeviceState& device, VersionSlot which) {
    RunEvent event;
    event.run = m_context.id;
    event.kind = kind;
    event.which = which;
    event.device = device;
    m_context.publish(std::move(event));
}

}  // namespace plinvar
