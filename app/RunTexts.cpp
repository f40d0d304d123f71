#include "app/RunTexts.h"

#include "devices/ProgressText.h"

namespace plinvar {

namespace {

// A failure as the row reads it; the device's own words where it gave some.
std::string FailureCaption(DeviceFailure failure, const std::string& deviceMessage) {
    switch (failure) {
        case DeviceFailure::FirmwareUnreadable:
            return kStageFirmwareUnreadable;
        case DeviceFailure::FirmwareTooShort:
            return kStageFirmwareTooShort;
        case DeviceFailure::FirmwareTooLarge:
            return kStageFirmwareTooLarge;
        case DeviceFailure::PasswordTooLong:
            return kStagePasswordTooLong;
        case DeviceFailure::NoReply:
        case DeviceFailure::NoResponse:
            return kStageNoResponse;
        case DeviceFailure::Rejected:
            return deviceMessage.empty() ? kStageUploadRejected : EscapeForCaption(deviceMessage);
        case DeviceFailure::DeviceError:
            return deviceMessage.empty() ? kStageUploadAborted : EscapeForCaption(deviceMessage);
        case DeviceFailure::UploadTimedOut:
            return kStageUploadTimedOut;
        case DeviceFailure::BadOptionAnswer:
            return kStageBadOptionAnswer;
        // The window sets neither a time limit nor an expected version.
        case DeviceFailure::DeviceTimedOut:
        case DeviceFailure::UnexpectedVersion:
            break;
    }
    return kStageNoResponse;
}

}  // namespace

std::string StageCaption(const DeviceState& device) {
    switch (device.stage) {
        case DeviceStage::ReadingVersion:
            return {};
        case DeviceStage::Uploading:
            return kStageUploading;
        case DeviceStage::Restarting:
            return kStageUpgrading;
        case DeviceStage::WaitingForResponse:
            return kStageWaitingForResponse;
        case DeviceStage::Complete:
            return kStageComplete;
        case DeviceStage::Unchanged:
            return kStageUnchanged;
        case DeviceStage::NotVerified:
            return device.failure ? kStageNoResponse : kStageNotVerified;
        case DeviceStage::AlreadyCurrent:
            return kStageAlreadyCurrent;
        case DeviceStage::Failed:
            break;
    }
    return device.failure ? FailureCaption(*device.failure, device.deviceMessage)
                          : std::string(kStageNoResponse);
}

std::string FinalRowText(const DeviceState& device) {
    if (!device.verdict) {
        return kStageStopped;
    }
    if (*device.verdict == Verdict::InterruptedAfterUpload) {
        return kStageStoppedAfterUpload;
    }
    // A final stage's caption has no percent in it; formatting it undoes the escapes of a
    // device's own message.
    return FormatProgressText(StageCaption(device), 100);
}

RowOutcome OutcomeOf(const DeviceState& device) {
    if (!device.verdict) {
        return RowOutcome::None;
    }
    switch (*device.verdict) {
        case Verdict::Upgraded:
        case Verdict::AlreadyCurrent:
            return RowOutcome::Good;
        case Verdict::Unchanged:
        case Verdict::NotVerified:
        case Verdict::InterruptedAfterUpload:
            return RowOutcome::Attention;
        case Verdict::Failed:
            break;
    }
    return RowOutcome::Failed;
}

std::string RefusalMessage(StartRefusal refusal) {
    switch (refusal) {
        case StartRefusal::NoDevices:
            return "Please add devices !!!";
        case StartRefusal::NoFirmware:
            return "Cannot find upgrade file !!!";
        case StartRefusal::Running:
            break;
    }
    return {};
}

}  // namespace plinvar
