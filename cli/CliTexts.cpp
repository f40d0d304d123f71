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
        case DeviceStage::AlreadyCurrent:
            return "Already current";
        case DeviceStage::Failed:
            return "Failed";
    }
    return {};
}

}  // namespace plinvar
