#pragma once

#include <string>

#include "run/DeviceState.h"

namespace plinvar {

// The command line's own words for what the run reports.

// Shown for a version that could not be read.
inline constexpr const char* kNoVersion = "N/A";

// A stage for people, without the upload's percent ("Upload firmware"); empty for the
// version read that opens a device's turn.
std::string StageText(DeviceStage stage);

// Why a device failed, for people; the device's own message where it gave one (not yet
// cleaned for showing).
std::string FailureReason(DeviceFailure failure, const std::string& deviceMessage);

// Stable names for programs: the JSON stream's "stage" and "failure" values.
const char* StageName(DeviceStage stage);
const char* FailureName(DeviceFailure failure);

}  // namespace plinvar
