/*
 * Maps the run's enum values to the fixed strings that programs read. StageName draws on two
 * enums: it asks EndingName about the outcome first and falls back to the stage when that gives no
 * name. FailureName and HaltCauseName are plain lookups. The returned pointers are string
 * literals, so they stay valid for the whole program and are not to be freed.
 */
#include "run/RunCodes.h"

namespace plinvar {

namespace {

// The name of an ended turn's stage; none for an outcome no turn ends in by itself.
const char* EndingName(Outcome outcome) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when an outcome is added.
    switch (outcome) {
        case Outcome::Upgraded:
            return "complete";
        case Outcome::Unchanged:
            return "unchanged";
        case Outcome::NotVerified:
            return "not_verified";
        case Outcome::AlreadyCurrent:
            return "already_current";
        case Outcome::Failed:
            return "failed";
        case Outcome::WrongModel:
            return "wrong_model";
        // These give null, which makes StageName show where the turn stood: Interrupted during
        // Uploading comes out as "uploading".
        case Outcome::InterruptedAfterUpload:
        case Outcome::Interrupted:
        case Outcome::NotStarted:
            break;
    }
    return nullptr;
}

}  // namespace

const char* StageName(DeviceStage stage, std::optional<Outcome> outcome) {
    if (outcome) {
        if (const char* ending = EndingName(*outcome)) {
            return ending;
        }
    }
    switch (stage) {
        case DeviceStage::ReadingVersion:
            return "reading_version";
        case DeviceStage::Uploading:
            return "uploading";
        case DeviceStage::Restarting:
            return "restarting";
        case DeviceStage::WaitingForResponse:
            return "waiting_for_response";
    }
    // Reached only by a value that is none of the enumerators. Empty text rather than null lets a
    // caller use the result as a string without a test.
    return "";
}

const char* FailureName(DeviceFailure failure) {
    // The texts all differ, so a reader can tell the failure from the name alone. An enumerator
    // added without a case here would come out as empty text.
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
        case DeviceFailure::NotBack:
            return "not_back";
        case DeviceFailure::DeviceTimedOut:
            return "device_timed_out";
        case DeviceFailure::UnexpectedVersion:
            return "unexpected_version";
        case DeviceFailure::LocalError:
            return "local_error";
        case DeviceFailure::SnmpRefused:
            return "snmp_refused";
    }
    return "";
}

const char* HaltCauseName(HaltCause cause) {
    // The text names the cause alone; the wave and percentage it concerns are separate fields of
    // RunHalt.
    switch (cause) {
        case HaltCause::WaveShort:
            return "wave_short";
        case HaltCause::FailureShare:
            return "failure_share";
        case HaltCause::WindowClosed:
            return "window_closed";
        case HaltCause::ByOperator:
            return "by_operator";
    }
    return "";
}

}  // namespace plinvar
