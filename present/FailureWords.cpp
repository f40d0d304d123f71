/*
 * Turns a device's recorded state, or the cause that halted a run, into words for the operator.
 * OutcomeReason starts from a device's outcome: it hands failures to FailureReason and model
 * mismatches to WrongModelReason, and these use the smaller functions for local errors, SNMP
 * refusals and reported models. HaltReason stands apart and works from the run's halt alone. The
 * switches have no default branch, so a compiler can warn of an enumerator without a case; the
 * return after each switch answers for such a value.
 */
#include "present/FailureWords.h"

#include "run/JudgeVersionAnswer.h"

namespace plinvar {

namespace {
// Fills in for a time limit the state does not carry, so that the message can still be built.
constexpr std::chrono::milliseconds kNoLimit{0};
}  // namespace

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
            // Both kinds of silence share one text, so the words alone do not tell them apart.
            return kFailureNoResponse;
        case DeviceFailure::NotBack:
            return "Device not back after the upload: check it";
        case DeviceFailure::Rejected:
            // A device that turns the upload down without a message still gets a reason; the same
            // holds for an abort below.
            return deviceMessage.empty() ? "Upload rejected" : deviceMessage;
        case DeviceFailure::DeviceError:
            return deviceMessage.empty() ? "Upload aborted by device" : deviceMessage;
        case DeviceFailure::UploadTimedOut:
            return "Upload timed out";
        case DeviceFailure::DeviceTimedOut:
            // Once the image is uploaded, the limit says nothing about whether the device took it
            // into use, so the words then ask for a check as well.
            return "Device time limit of " + DurationText(device.timeLimit.value_or(kNoLimit)) +
                   (device.uploaded ? " reached after the upload: verify the device" : " reached");
        case DeviceFailure::UnexpectedVersion:
            // Either version may be absent, and reading an empty optional is undefined, so
            // kNoVersion fills the gap: "Reports version N/A, expected 2.0".
            return "Reports version " + device.newVersion.value_or(kNoVersion) + ", expected " +
                   device.expectedVersion.value_or(kNoVersion);
        case DeviceFailure::BadOptionAnswer:
            return "Bad TFTP option answer";
        case DeviceFailure::LocalError:
            return LocalErrorReason(device.localError);
        case DeviceFailure::SnmpRefused:
            return SnmpRefusalReason(device.snmpRefusal);
    }
    return {};
}

std::string LocalErrorReason(const std::string& error) {
    return "Local error, not the device's: " + error;
}

std::string HaltReason(const RunHalt& halt) {
    const std::string wave = "wave " + std::to_string(halt.wave);
    // The cause decides what the percentage means: for WaveShort it is the share of successes the
    // wave had to reach, for FailureShare the share of failures that was exceeded.
    const std::string percent = std::to_string(halt.percent) + "%";
    switch (halt.cause) {
        case HaltCause::WaveShort:
            return wave + " fell short of its success threshold of " + percent;
        case HaltCause::FailureShare:
            return "more than " + percent + " of the devices taken up failed";
        case HaltCause::WindowClosed:
            return "maintenance window closed";
        case HaltCause::ByOperator:
            return "not continued after " + wave;
    }
    return {};
}

std::string ReportedModelText(const DeviceModel& model) {
    if (!model.Known()) {
        return "no model";
    }
    std::string text = model.objectId;
    // The space before the quotes is added only after an object id. An id 1.3.6 with the
    // description Switch gives 1.3.6 "Switch"; without the id the text is just "Switch" in its
    // quotes.
    if (!model.description.empty()) {
        text += (text.empty() ? "\"" : " \"") + model.description + "\"";
    }
    return text;
}

std::string WrongModelReason(const DeviceState& device) {
    // Shown after "wrong model" (the outcome), so the words name what the device reported
    // and why that stops it, without saying "model" again.
    switch (device.modelChoice) {
        case ModelChoice::Result::NoModel:
            return "Reports neither sysObjectID.0 nor sysDescr.0: not flashed";
        case ModelChoice::Result::SeveralMatch:
            return "Reports " + ReportedModelText(device.model) +
                   ", which fits more than one image (" + device.matchingImages + "): not flashed";
        case ModelChoice::Result::NoMatch:
        case ModelChoice::Result::Chosen:
            // Chosen shares the words of NoMatch, which would be untrue of a device that has its
            // image. Call this only for the outcome WrongModel, as OutcomeReason does.
            break;
    }
    return "Reports " + ReportedModelText(device.model) +
           ", which no image of this campaign is for: not flashed";
}

std::string SnmpRefusalReason(SnmpRefusal refusal) {
    switch (refusal) {
        case SnmpRefusal::None:
            // None has words too, because FailureReason asks for them whenever the failure is
            // SnmpRefused, whatever detail was recorded.
            return "SNMP refused";
        case SnmpRefusal::UnknownUser:
            return "SNMPv3 user unknown to the device: check the profile's user";
        case SnmpRefusal::WrongDigest:
            return "SNMPv3 authentication refused: wrong auth passphrase or protocol";
        case SnmpRefusal::DecryptionFailed:
            return "SNMPv3 privacy refused: wrong privacy passphrase or protocol";
        case SnmpRefusal::UnsupportedSecurityLevel:
            return "SNMPv3 security level not offered to this user (privacy for a user "
                   "without, say)";
        case SnmpRefusal::NotInTimeWindow:
            return "SNMPv3 engine time still out of step after re-synchronising";
        case SnmpRefusal::UnknownEngine:
            return "SNMPv3 engine still unknown after re-synchronising";
        case SnmpRefusal::OtherReport:
            return "SNMPv3 report instead of an answer";
    }
    return "SNMP refused";
}

std::string OutcomeReason(const DeviceState& device, Outcome outcome) {
    switch (outcome) {
        case Outcome::Failed:
            return FailureReason(device);
        case Outcome::NotVerified:
            // The order of these tests matters. A recorded failure explains best why nothing was
            // verified, then a version missing afterwards, then one missing from before. The test
            // of newVersion must also stay ahead of the last return, which dereferences it.
            if (device.failure) {
                return FailureReason(device);
            }
            if (!device.newVersion) {
                return "no version read afterwards";
            }
            if (!VersionIn(device.oldVersion)) {
                return "no version known from before to compare with";
            }
            // Another version than before, read once at the wait's very end: a boot loader
            // may answer so while the device restarts.
            return "reported " + *device.newVersion +
                   " only once, at the end of the wait: verify the device";
        case Outcome::InterruptedAfterUpload:
            return "the device has the whole image: verify it";
        case Outcome::WrongModel:
            return WrongModelReason(device);
        case Outcome::Upgraded:
        case Outcome::AlreadyCurrent:
        case Outcome::Unchanged:
        case Outcome::Interrupted:
        case Outcome::NotStarted:
            break;
    }
    return {};
}

}  // namespace plinvar
