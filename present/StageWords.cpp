/*
 * Chooses the words for a device's progress. StageWords asks EndingWords first when there is an
 * outcome, and falls back to the stage when that has none, so the null from EndingWords stays
 * inside this file.
 */
#include "present/StageWords.h"

namespace plinvar {

namespace {

// The words of an ended turn; none for an outcome no turn ends in by itself.
const char* EndingWords(Outcome outcome) {
    switch (outcome) {
        case Outcome::Upgraded:
            return kStageComplete;
        case Outcome::Unchanged:
            return kStageUnchanged;
        case Outcome::NotVerified:
            return kStageNotVerified;
        case Outcome::AlreadyCurrent:
            return kStageAlreadyCurrent;
        case Outcome::WrongModel:
            return kStageWrongModel;
        case Outcome::Failed:
            return kStageFailed;
        // These break out to the null return, so a device interrupted while uploading still reads
        // "Upload firmware".
        case Outcome::InterruptedAfterUpload:
        case Outcome::Interrupted:
        case Outcome::NotStarted:
            break;
    }
    return nullptr;
}

}  // namespace

const char* StageWords(DeviceStage stage, std::optional<Outcome> outcome) {
    if (outcome) {
        if (const char* ending = EndingWords(*outcome)) {
            return ending;
        }
    }
    switch (stage) {
        case DeviceStage::ReadingVersion:
            return kStageReadingVersion;
        case DeviceStage::Uploading:
            return kStageUploading;
        case DeviceStage::Restarting:
            return kStageRestarting;
        case DeviceStage::WaitingForResponse:
            return kStageWaitingForResponse;
    }
    // Reached only by a stage value outside the four cases, since each of them returns; it keeps
    // the result from being null.
    return kStageFailed;
}

std::string UploadWords(int percent) {
    return std::string(kStageUploading) + " " + std::to_string(percent) + "%";
}

// Uploading is left out: its progress is told by the percent from UploadWords.
bool IsWaitingStage(DeviceStage stage) {
    return stage == DeviceStage::ReadingVersion || stage == DeviceStage::Restarting ||
           stage == DeviceStage::WaitingForResponse;
}

}  // namespace plinvar
