#include "present/StageWords.h"

namespace plinvar {

const char* StageWords(DeviceStage stage) {
    switch (stage) {
        case DeviceStage::ReadingVersion:
            return kStageReadingVersion;
        case DeviceStage::Uploading:
            return kStageUploading;
        case DeviceStage::Restarting:
            return kStageRestarting;
        case DeviceStage::WaitingForResponse:
            return kStageWaitingForResponse;
        case DeviceStage::Complete:
            return kStageComplete;
        case DeviceStage::Unchanged:
            return kStageUnchanged;
        case DeviceStage::NotVerified:
            return kStageNotVerified;
        case DeviceStage::AlreadyCurrent:
            return kStageAlreadyCurrent;
        case DeviceStage::WrongModel:
            return kStageWrongModel;
        case DeviceStage::Failed:
            return kStageFailed;
    }
    return kStageFailed;
}

std::string UploadWords(int percent) {
    return std::string(kStageUploading) + " " + std::to_string(percent) + "%";
}

bool IsWaitingStage(DeviceStage stage) {
    return stage == DeviceStage::ReadingVersion || stage == DeviceStage::Restarting ||
           stage == DeviceStage::WaitingForResponse;
}

}  // namespace plinvar
