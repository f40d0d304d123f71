#include "run/UpgradeWorker.h"

#include <memory>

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
    for (int row = 0; !Stopped() && row < m_context.table.GetDeviceCount(); ++row) {
        UpgradeDevice(row, *services, echoAvailable);
    }
    services->CloseEchoProbe();
    if (!Stopped()) {
        m_context.finish();
    }
}

void UpgradeWorker::UpgradeDevice(int row, DeviceServices& services, bool echoAvailable) {
    m_context.currentRow = row;
    DeviceState device;
    device.row = row;
    device.address = m_context.table.GetCellText(row, COLUMN_ADDRESS);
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
    const bool answered = WaitForResponse(device.address, credentials, services);
    if (Stopped()) {
        return;
    }
    // A device that never answered again is not reported as upgraded.
    if (answered) {
        EnterStage(device, DeviceStage::Complete);
    } else {
        Fail(device, DeviceFailure::NoResponse);
    }
    ReadVersion(device, VersionSlot::New, credentials, services);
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
    for (int attempt = 0; attempt < timing.echoAttempts; ++attempt) {
        if (services.EchoOnce(address, m_context.stop) ||
            !m_context.clock.Pause(timing.echoPause, m_context.stop)) {
            return;
        }
    }
}

bool UpgradeWorker::WaitForResponse(const std::string& address,
                                    const DeviceCredentials& credentials,
                                    DeviceServices& services) {
    const RunTiming& timing = m_context.timing;
    for (int query = 0; query < timing.responseQueries; ++query) {
        const bool answered =
            services.QueryFirmwareVersion(address, credentials.community, m_context.stop)
                .has_value();
        if (!m_context.clock.Pause(timing.responsePause, m_context.stop)) {
            return false;
        }
        if (answered) {
            return true;
        }
    }
    return false;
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
