#include "cli/CliTexts.h"

namespace plinvar {

std::string StageText(DeviceStage stage) {
    return stage == DeviceStage::ReadingVersion ? std::string() : StageWords(stage);
}

}  // namespace plinvar
