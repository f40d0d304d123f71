#include "cli/CliTexts.h"

namespace plinvar {

namespace {
constexpr std::chrono::milliseconds kNoLimit{0};
}  // namespace

std::string StageText(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::ReadingVersion:
            return {};
        case DeviceStage::Uploading:
            return "Upload firmware";
        case DeviceStage::Restarting:
            return "Upgrade ...";
        case DeviceStage::WaitingForResponse:
            return "Wait for response ...";
        case DeviceStage::Complete:
            return "Upgrade complete";
        case DeviceStage::Unchanged:
            return "Version unchanged";
        case DeviceStage::NotVerified:
            return "Upgrade not verified";
        case DeviceStage::AlreadyCurrent:
            return "Already current";
        case DeviceStage::Failed:
            return "Failed";
    }
    return {};
}

std::string DurationText(std::chrono::milliseconds duration) {
    const auto seconds = duration.count() / 1000;
    if (duration.count() % 1000 != 0) {
        return std::to_string(duration.count()) + "ms";
    }
    if (seconds != 0 && seconds % 3600 == 0) {
        return std::to_string(seconds / 3600) + "h";
    }
    if (seconds != 0 && seconds % 60 == 0) {
        return std::to_string(seconds / 60) + "m";
    }
    return std::to_string(seconds) + "s";
}

std::string FailureReason(const DeviceState& device) {
    if (!device.failure) {
        return {};
    }
    const std::string& deviceMessage = device.deviceMessage;
    switch (*device.failure) {
        case DeviceFailure::FirmwareUnreadable:
            return "Cannot read firmware file";
        case DeviceFailure::FirmwareTooShort:
            return "Firmware file too short";
        case DeviceFailure::FirmwareTooLarge:
            return "Firmware file too large";
        case DeviceFailure::PasswordTooLong:
            return "Upload password too long";
        case DeviceFailure::NoReply:
        case DeviceFailure::NoResponse:
            return "Device not response";
        case DeviceFailure::Rejected:
            return deviceMessage.empty() ? "Upload rejected" : deviceMessage;
        case DeviceFailure::DeviceError:
            return deviceMessage.empty() ? "Upload aborted by device" : deviceMessage;
        case DeviceFailure::UploadTimedOut:
            return "Upload timed out";
        case DeviceFailure::DeviceTimedOut:
            return "Device time limit of " + DurationText(device.timeLimit.value_or(kNoLimit)) +
                   (device.uploaded ? " reached after the upload: verify the device" : " reached");
        case DeviceFailure::UnexpectedVersion:
            return "Reports version " + device.newVersion.value_or(kNoVersion) + ", expected " +
                   device.expectedVersion.value_or(kNoVersion);
        case DeviceFailure::BadOptionAnswer:
            return "Bad TFTP option answer";
    }
    return {};
}

}  // namespace plinvar
