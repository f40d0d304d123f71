#pragma once

#include <string>

#include "devices/DeviceTable.h"
#include "run/DeviceState.h"
#include "run/UpgradeRun.h"

namespace plinvar {

// Button captions.
inline constexpr const char* kCaptionStart = "Start";
inline constexpr const char* kCaptionStop = "Stop";

// Commands on the device table's context menu.
inline constexpr const char* kExportResultsCommand = "Export results...";
inline constexpr const char* kRetryFailedCommand = "Retry failed devices";

// Stage texts of a device's progress cell. The upload's is a caption format for its percent.
inline constexpr const char* kStageUploading = "Upload firmware %d%%";
inline constexpr const char* kStageUpgrading = "Upgrade ...";
inline constexpr const char* kStageWaitingForResponse = "Wait for response ...";
inline constexpr const char* kStageComplete = "Upgrade complete";
inline constexpr const char* kStageNoResponse = "Device not response";
inline constexpr const char* kStageUnchanged = "Version unchanged";
inline constexpr const char* kStageNotVerified = "Upgrade not verified";
inline constexpr const char* kStageAlreadyCurrent = "Already current";
// Written on the row a run was on when Stop ended it.
inline constexpr const char* kStageStopped = "Stopped";
inline constexpr const char* kStageStoppedAfterUpload = "Stopped after upload, verify device";

// Failures that must not pass for success.
inline constexpr const char* kStageUploadRejected = "Upload rejected";
inline constexpr const char* kStageUploadAborted = "Upload aborted by device";
inline constexpr const char* kStageUploadTimedOut = "Upload timed out";
inline constexpr const char* kStageBadOptionAnswer = "Bad TFTP option answer";
inline constexpr const char* kStageFirmwareTooShort = "Firmware file too short";
inline constexpr const char* kStageFirmwareTooLarge = "Firmware file too large";
inline constexpr const char* kStageFirmwareUnreadable = "Cannot read firmware file";
inline constexpr const char* kStagePasswordTooLong = "Upload password too long";

// Asked before closing the window stops a run.
inline constexpr const char* kQuestionStopAndClose =
    "An upgrade is under way. Stop it and close the window?";

// Shown in "O" or "N" when no version could be read.
inline constexpr const char* kNoVersion = "N/A";

// The progress caption for a device's stage, ready to be used as a caption format: a
// device's own message in it is escaped.
std::string StageCaption(const DeviceState& device);

// The words a device's row shows once its turn is over, without caption escapes: the final
// stage, or how Stop left it.
std::string FinalRowText(const DeviceState& device);

// How the row of a finished device is marked.
RowOutcome OutcomeOf(const DeviceState& device);

// The message box for a refused Start; empty when the window shows none.
std::string RefusalMessage(StartRefusal refusal);

}  // namespace plinvar
