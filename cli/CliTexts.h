#pragma once

#include <string>

#include "run/DeviceState.h"
#include "run/OutcomeReason.h"
#include "run/RunCodes.h"

namespace plinvar {

// The command line's own words for what the run reports.

// A stage for people, without the upload's percent ("Upload firmware"); empty for the
// version read that opens a device's turn.
std::string StageText(DeviceStage stage);

}  // namespace plinvar
