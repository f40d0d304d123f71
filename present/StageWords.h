#pragma once

#include <optional>
#include <string>

#include "run/DeviceState.h"

namespace plinvar {

// The words of a device's stage, the same in the window's progress cell and on the command
// line's board and summary. The upload's is followed by its percent where a front end shows it.
inline constexpr const char* kStageUploading = "Upload firmware";
inline constexpr const char* kStageRestarting = "Upgrade ...";
inline constexpr const char* kStageWaitingForResponse = "Wait for response ...";
inline constexpr const char* kStageComplete = "Upgrade complete";
inline constexpr const char* kStageUnchanged = "Version unchanged";
inline constexpr const char* kStageNotVerified = "Upgrade not verified";
inline constexpr const char* kStageAlreadyCurrent = "Already current";
// A device in flight before its upload: its version being read.
inline constexpr const char* kStageReadingVersion = "Reading version ...";
// A device whose model no image of the campaign is for: nothing was written.
inline constexpr const char* kStageWrongModel = "Wrong model";
// A turn that failed, where no failure's words say more.
inline constexpr const char* kStageFailed = "Failed";

// Where a device is, without the upload's percent: its stage's words while its turn goes on,
// once it has ended the words of how it ended ("Upgrade complete"). A turn stopped short has
// no words of its own here and keeps its stage's.
const char* StageWords(DeviceStage stage, std::optional<Outcome> outcome = std::nullopt);
inline const char* StageWords(const DeviceState& device) {
    return StageWords(device.stage, device.outcome);
}
// The upload's words with its percent: "Upload firmware 40%".
std::string UploadWords(int percent);

// The stages whose words a front end follows, while the turn goes on, with how long they
// have lasted: the version read, the restart watch and the response wait.
bool IsWaitingStage(DeviceStage stage);

}  // namespace plinvar
