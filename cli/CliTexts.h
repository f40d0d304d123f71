#pragma once

#include <chrono>
#include <string>

#include "run/DeviceState.h"
#include "run/OutcomeReason.h"
#include "run/RunCodes.h"

namespace plinvar {

// The command line's own words for what the run reports.

// A stage for people, without the upload's percent ("Upload firmware"); empty for the
// version read that opens a device's turn.
std::string StageText(DeviceStage stage);

// How long a wait has lasted, in whole seconds passed: "42 s", "1 min 10 s", "2 h 7 min".
std::string WaitedText(std::chrono::milliseconds waited);

}  // namespace plinvar
