#pragma once

#include <chrono>
#include <string>

#include "run/DeviceState.h"
#include "run/RunCodes.h"

namespace plinvar {

// The command line's own words for what the run reports.

// Shown for a version that could not be read.
inline constexpr const char* kNoVersion = "N/A";

// A stage for people, without the upload's percent ("Upload firmware"); empty for the
// version read that opens a device's turn.
std::string StageText(DeviceStage stage);

// Why the device failed (see DeviceState::failure), for people; the device's own message
// where it gave one (not yet cleaned for showing). Empty when it has no failure.
std::string FailureReason(const DeviceState& device);

// A time limit as the options take it: "90s", "10m", "2h".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace plinvar
