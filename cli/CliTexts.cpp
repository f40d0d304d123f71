#include "cli/CliTexts.h"

namespace plinvar {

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
        case DeviceStage::Failed:
            return "Failed";
    }
    return {};
}

std::string FailureReason(DeviceFailure failure, const std::string& deviceMessage) {
    switch (failure) {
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
        case DeviceFailure::BadOptionAnswer:
            return "Bad TFTP option answer";
    }
    return {};
}

const char* StageName(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::ReadingVersion:
            return "reading_version";
        case DeviceStage::Uploading:
            return "uploading";
        case DeviceStage::Restarting:
            return "restarting";
        case DeviceStage::WaitingForResponse:
            return "waiting_for_response";
        case DeviceStage::Complete:
            return "complete";
        case DeviceStage::Unchanged:
            return "unchanged";
        case DeviceStage::NotVerified:
            return "not_verified";
        case DeviceStage::Failed:
            return "failed";
    }
    return "";
}

const char* FailureName(DeviceFailure failure) {
    switch (failure) {
        case DeviceFailure::FirmwareUnreadable:
            return "firmware_unreadable";
        case DeviceFailure::FirmwareTooShort:
            return "firmware_too_short";
        case DeviceFailure::FirmwareTooLarge:
            return "firmware_too_large";
        case DeviceFailure::PasswordTooLong:
            return "password_too_long";
        case DeviceFailure::NoReply:
            return "no_reply";
        case DeviceFailure::Rejected:
            return "rejected";
        case DeviceFailure::DeviceError:
            return "device_error";
        case DeviceFailure::UploadTimedOut:
            return "upload_timed_out";
        case DeviceFailure::BadOptionAnswer:
            return "bad_option_answer";
        case DeviceFailure::NoResponse:
            return "no_response";
    }
    return "";
}

}  // namespace plinvar
