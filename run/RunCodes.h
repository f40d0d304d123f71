#pragma once

#include <optional>

#include "run/DeviceState.h"
#include "run/RunEvents.h"

namespace plinvar {

// Stable names for programs, the same in the JSON stream, the reports and the exports.
// They are part of the file formats: never rename one.

// Where a device is: its stage while its turn goes on; once the turn has ended, how it
// ended ("complete", "failed", ...). A turn stopped short has no name of its own and keeps
// its stage's.
const char* StageName(DeviceStage stage, std::optional<Outcome> outcome = std::nullopt);
inline const char* StageName(const DeviceState& device) {
    return StageName(device.stage, device.outcome);
}
const char* FailureName(DeviceFailure failure);
const char* HaltCauseName(HaltCause cause);
}  // namespace plinvar
