#pragma once

#include "run/DeviceState.h"
#include "run/RunEvents.h"

namespace plinvar {

// Stable names for programs, the same in the JSON stream, the reports and the exports.
// They are part of the file formats: never rename one.

const char* StageName(DeviceStage stage);
const char* FailureName(DeviceFailure failure);
const char* HaltCauseName(HaltCause cause);
}  // namespace plinvar
