#pragma once

#include <optional>
#include <string>

#include "present/ElapsedText.h"
#include "present/FailureWords.h"
#include "present/OutcomeWords.h"
#include "present/StageWords.h"
#include "run/RunCodes.h"

namespace plinvar {

// The command line's choice among the words both front ends share.

// A stage for people, without the upload's percent ("Upload firmware"), or how the turn
// ended ("Upgrade complete"); empty for the version read that opens a device's turn.
std::string StageText(DeviceStage stage, std::optional<Outcome> outcome = std::nullopt);

// An outcome as the summary and the JSON `done` event give it: "upgraded", "not verified",
// "interrupted after upload"; "not done" for a device taken up and interrupted.
inline const char* OutcomeWords(Outcome outcome) {
    return OutcomeWords(outcome, StopWording::Interrupted);
}

}  // namespace plinvar
