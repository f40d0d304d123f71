/*
 * Leaves the wording to StageWords, except that a version read without an outcome gives empty
 * text.
 */
#include "cli/CliTexts.h"

namespace plinvar {

std::string StageText(DeviceStage stage, std::optional<Outcome> outcome) {
    return stage == DeviceStage::ReadingVersion && !outcome ? std::string()
                                                            : StageWords(stage, outcome);
}

}  // namespace plinvar
