/*
 * Words the window's captions, tooltips, questions and refusals from device states, report entries
 * and plain values. For a live device ProgressCaption makes the words on the bar and ProgressTip
 * extends a caption into its tooltip; RecordedCaption and RecordedTip do the same for an entry of
 * an opened report. Text that comes from a device, a file or a setting is mostly passed through
 * the credential mask or CleanOwnField before it is joined in. The functions hold no state and
 * show nothing themselves, so the caller decides where a text goes, and an empty one means there
 * is nothing to say.
 */
#include "app/RunTexts.h"

#include <cctype>

#include "app/RunSummary.h"
#include "report/ReportLock.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// A failure as the row reads it: the report's words, with the shorter form of a device not
// back after its upload.
std::string FailureCaption(const DeviceState& device) {
    return device.failure == DeviceFailure::NotBack ? std::string(kStageNotBack)
                                                    : FailureReason(device);
}

}  // namespace

// The order of the checks matters: the outcomes with a caption of their own come first, then
// everything that is not a failure takes the shared stage words, and only failures reach the last
// line.
std::string ProgressCaption(const DeviceState& device, const CredentialMask& mask,
                            std::optional<std::chrono::milliseconds> runTime) {
    // Only a device still waiting gets a duration; once it has an outcome the time would go on
    // growing beside a finished row.
    if (runTime && IsWaitingStage(device.stage) && !device.outcome) {
        // Both times count from the start of the run: at 100 s into it, a stage entered at 58 s
        // has lasted 42 s.
        const std::chrono::milliseconds waited = *runTime - device.stageStartedAt;
        // The call leaves out the run time, so it skips this branch and returns the plain caption;
        // the recursion is one level deep.
        return ProgressCaption(device, mask) + " " + WaitedText(waited);
    }
    if (device.outcome == Outcome::InterruptedAfterUpload) {
        return kStageStoppedAfterUpload;
    }
    if (!device.outcome && device.stage == DeviceStage::Uploading) {
        // The cell says 0 % while the device is asked to take the write request.
        return device.percent > 0 ? UploadWords(device.percent) : kStageRequestingWrite;
    }
    if (device.outcome == Outcome::WrongModel) {
        // The mask goes over the reason before WrongModelCaption lowers its first letter, so it
        // compares the text as it was reported.
        return WrongModelCaption(mask.Clean(WrongModelReason(device)));
    }
    // Without a recorded failure, a device not verified falls through to the stage words below.
    if (device.outcome == Outcome::NotVerified && device.failure) {
        return kFailureNoResponse;
    }
    if (device.outcome != Outcome::Failed) {
        return StageWords(device);
    }
    // A failed outcome may carry no failure kind; the row then still says something instead of
    // being blank.
    return device.failure ? mask.Clean(FailureCaption(device)) : std::string(kFailureNoResponse);
}

// The longest wait is the sum of two phases. With a watch of 180 s and queries of 60 s it is 240
// s: a device limit of 200 s adds the sentence that it ends the wait, one of 300 s adds nothing
// because the phases run out first, and no limit at all adds the hint to set one.
std::string LongestWaitTip(const LongestWait& longest) {
    std::string tip = "A device that takes the image and never comes back holds its place " +
                      WaitText(longest.restartWatch + longest.responseWait) +
                      ": the restart watch " + WaitText(longest.restartWatch) +
                      ", then the version queries " + WaitText(longest.responseWait) + ".";
    if (longest.deviceTimeout &&
        *longest.deviceTimeout <= longest.restartWatch + longest.responseWait) {
        tip += " The time limit per device ends it after " + WaitText(*longest.deviceTimeout) +
               " in all.";
    } else if (!longest.deviceTimeout) {
        tip += " A time limit per device (Campaign settings) ends it sooner.";
    }
    return tip;
}

std::string WrongModelCaption(std::string reason) {
    // Why nothing was sent, and what the device reported, in one line: "Wrong model: reports
    // ...", as plinvar-cli says "wrong model: Reports ...".
    if (!reason.empty()) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold for bytes outside ASCII. `reason` is a copy, so the caller's
        // text stays as it was.
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return std::string(kStageWrongModel) + ": " + reason;
}

// Works from the recorded outcome alone, as an entry has no live stage. The switch names its
// outcomes without a default, so a compiler that checks enum switches can point out a new one;
// those that just break share EndingWords.
std::string RecordedCaption(const ReportEntry& recorded, Outcome outcome) {
    switch (outcome) {
        case Outcome::InterruptedAfterUpload:
            return kStageStoppedAfterUpload;
        case Outcome::Interrupted:
            return kStageStopped;
        case Outcome::NotStarted:
            return kRowNotStarted;
        case Outcome::WrongModel:
            return WrongModelCaption(CleanOwnField(recorded.reason));
        case Outcome::Failed:
            // The recorded reason, as a failed row of a run here shows its own.
            return recorded.reason.empty() ? std::string(kFailureNoResponse)
                                           : CleanOwnField(recorded.reason);
        case Outcome::Upgraded:
        case Outcome::AlreadyCurrent:
        case Outcome::Unchanged:
        case Outcome::NotVerified:
            break;
    }
    return EndingWords(outcome);
}

std::string RecordedTip(const ReportEntry& recorded, const std::string& recordName) {
    // An entry without a reason falls back on its outcome word, so the tip does not begin with the
    // bracket.
    std::string tip = CleanOwnField(recorded.reason.empty() ? recorded.outcome : recorded.reason);
    tip += " (from the report " + CleanOwnField(recordName);
    if (!recorded.endedAt.empty()) {
        tip += ", ended " + CleanOwnField(recorded.endedAt);
    }
    return tip + ")";
}

namespace {

// What has already ended is looked at before the stage. The two failure checks must stand ahead of
// the general outcome check, which would otherwise return their captions without the explanation,
// and the stage is explained only while there is no outcome.
std::string StageTip(const DeviceState& device, const std::string& caption) {
    if (device.outcome == Outcome::InterruptedAfterUpload) {
        return caption + ": the device holds the whole image; check its version";
    }
    if (device.failure == DeviceFailure::NoReply) {
        return caption + ": no answer to the TFTP write request";
    }
    if (device.failure == DeviceFailure::NoResponse) {
        return caption + ": no answer to the version query after the upload";
    }
    if (device.outcome) {
        return caption;
    }
    switch (device.stage) {
        case DeviceStage::ReadingVersion:
            return caption + ": asking the device for its firmware version (SNMP)";
        case DeviceStage::Uploading:
            return device.percent > 0 ? caption + ": sending the image (TFTP)"
                                      : caption +
                                            ": waiting for the device to take the write "
                                            "request (TFTP)";
        case DeviceStage::Restarting:
            return caption + ": image sent; waiting for the device to restart (ICMP echo)";
        case DeviceStage::WaitingForResponse:
            return caption + ": waiting for the restarted device to answer (SNMP)";
    }
    return caption;
}

}  // namespace

// The caption goes in as it is given, so a device's own message has to be masked before the call,
// as ProgressCaption does.
std::string ProgressTip(const DeviceState& device, const std::string& caption) {
    std::string tip = StageTip(device, caption);
    // In a campaign by model, which image the device's model chose, as the report's `image`.
    if (device.modelRead && !device.imageName.empty()) {
        tip += " (image ";
        tip += CleanOwnField(device.imageName);
        tip += ")";
    }
    return tip;
}

std::string VersionTip(bool read, const std::optional<std::string>& version, bool isNew) {
    // Only a version that was asked for and not obtained needs explaining: a cell not read yet and
    // a cell with a version both get no tip.
    if (!read || version) {
        return {};
    }
    return std::string(kNoVersion) + ": no answer to the version query " +
           (isNew ? "after the upload" : "before the upload");
}

// `input` is a phrase that fits after "it is", such as kExportOverFirmware, and must not be null
// because it is appended as a C string.
std::string ExportOverInputMessage(const char* input, const std::string& path) {
    return "cannot write the results to " + path + ": it is " + input +
           " of the run; choose another file";
}

std::string HistoryNotKeptMessage(const std::string& error) {
    return "This run is not kept in the history: " + CleanOwnField(error);
}

std::string RetrySkipsCurrentNote(const std::string& expectVersion) {
    return "A device that now reports " + CleanOwnField(expectVersion) +
           " is left untouched (skip current).";
}

std::string ReadableListWarning(const std::string& path) {
    return "Other users can read the device list and its credentials: chmod 600 " + path + ".";
}

std::string FirmwareProblemNote(const std::string& error) {
    // The full stop is added here, so `error` should come without one, as the text of
    // ImageTooLargeForBlockSize does.
    return "The firmware file cannot be used: " + error + ".";
}

// Only words the three numbers; whether the size exceeds the limit is for the caller to decide.
std::string ImageTooLargeForBlockSize(std::size_t size, int blockSize, std::size_t limit) {
    return std::to_string(size) + " bytes; with block size " + std::to_string(blockSize) +
           " a firmware image has at most " + std::to_string(limit) + " bytes";
}

std::string ShortSha256(const std::string& sha256) {
    constexpr std::size_t kShown = 12;
    // A full digest of 64 digits becomes its first 12 and three dots. Text of 12 characters or
    // fewer, the empty one included, is returned whole and without dots.
    return sha256.size() > kShown ? sha256.substr(0, kShown) + "..." : sha256;
}

std::string StartQuestion(int devices, const std::string& imageName, const std::string& sha256) {
    return "Start a run of " + std::to_string(devices) + (devices == 1 ? " device" : " devices") +
           " with " + CleanOwnField(imageName) + " (SHA-256 " + ShortSha256(sha256) + ")?";
}

// "Them" refers to the devices counted in StartQuestion, so the note makes sense only beneath it.
// Zero would read "0 of them", so it is meant for a positive count.
std::string AlreadyTookImageNote(int devices) {
    return devices == 1
               ? "1 of them already took this image in this window."
               : std::to_string(devices) + " of them already took this image in this window.";
}

std::string UnexportedResultsNote(const std::string& historyPath) {
    if (historyPath.empty()) {
        return "The last run's results are not saved: this run replaces them on the screen.";
    }
    return "The last run's results are not exported; the history keeps them in " +
           CleanOwnField(historyPath) + ".";
}

std::string ExpectedVersionQuestion(const std::string& expected, const std::string& imageName) {
    return "Expect version " + CleanOwnField(expected) + " after writing " +
           CleanOwnField(imageName) + "?";
}

std::string ExpectedVersionOrigin(const std::string& expected, const std::string& forName,
                                  const std::string& forSha256, const std::string& imageName,
                                  const std::string& imageSha256) {
    const std::string chosen =
        CleanOwnField(imageName) + " (SHA-256 " + ShortSha256(imageSha256) + ")";
    // The digest, not the name, decides whether an image had been chosen when the version was set;
    // with it empty, `forName` is not used.
    if (forSha256.empty()) {
        return "The expected version " + CleanOwnField(expected) +
               " was set before an image was chosen; the image now is " + chosen +
               ". A device reporting another version afterwards fails.";
    }
    return "The expected version " + CleanOwnField(expected) + " was set for " +
           CleanOwnField(forName) + " (SHA-256 " + ShortSha256(forSha256) + "); the image now is " +
           chosen + ". A device reporting another version afterwards fails.";
}

std::string ExpectAnswer(const std::string& expected) {
    return "Expect " + CleanOwnField(expected);
}

// Makes the same split on an empty path as UnexportedResultsNote, but for closing the window. The
// question spells out the choices, so its wording has to stay in step with kAnswerExport and
// kAnswerCloseAnyway.
std::string UnsavedResultsQuestion(const std::string& historyPath) {
    if (historyPath.empty()) {
        return "Results of the last run are not saved. Export them, close anyway, or cancel?";
    }
    return "Results of the last run are not exported; the history keeps them in " +
           CleanOwnField(historyPath) + ". Export them, close anyway, or cancel?";
}

std::string CannotUseRecordMessage(const std::string& path, const std::string& error) {
    return "Cannot use the report " + CleanOwnField(path) + ": " + CleanOwnField(error) + ".";
}

// Running and ImagesUnusable leave the switch and give an empty text. A caller has to treat that
// as no message from here, not as a start that was accepted.
std::string RefusalMessage(StartRefusal refusal) {
    switch (refusal) {
        case StartRefusal::NoDevices:
            return "Please add devices !!!";
        case StartRefusal::NoFirmware:
            return "Cannot find upgrade file !!!";
        case StartRefusal::Running:
            break;
        case StartRefusal::DevicesHeld:
            return "Another run on this machine is upgrading some of the listed devices.";
        case StartRefusal::ImagesUnusable:
            break;  // the words why come with it (ImagesRefusalMessage)
    }
    return {};
}

// The counterpart of WrongModelCaption: a lower-case clause becomes a sentence, "no image fits"
// turning into "No image fits.". Empty words are not indexed, but still get the full stop.
std::string ImagesRefusalMessage(const std::string& words) {
    std::string message = words;
    if (!message.empty()) {
        message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    }
    message += '.';
    return message;
}

std::string ReadingVersionsLine(int read, int devices) {
    // Built in steps: a chain of temporaries makes GCC 12's optimiser warn of an overlap.
    std::string line = "Reading versions: ";
    line += std::to_string(read);
    line += " of ";
    line += std::to_string(devices);
    line += " read ...";
    return line;
}

std::string ListCountText(std::size_t devices, std::size_t skipped) {
    std::string text = std::to_string(devices);
    text += devices == 1 ? " device" : " devices";
    // The skipped part appears only when there is something to tell: 30 and 0 give "30 devices",
    // 30 and 1 give "30 devices, 1 line skipped".
    if (skipped > 0) {
        text += ", ";
        text += std::to_string(skipped);
        text += skipped == 1 ? " line skipped" : " lines skipped";
    }
    return text;
}

}  // namespace plinvar
