#include "cli/CliTexts.h"

#include <algorithm>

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
        case DeviceStage::WrongModel:
            return "Wrong model";
    }
    return {};
}

std::string WaitedText(std::chrono::milliseconds waited) {
    const long long seconds = std::max<long long>(waited.count() / 1000, 0);
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace plinvar
