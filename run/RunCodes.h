#pragma once

#include <optional>
#include <string_view>

#include "run/DeviceState.h"

namespace plinvar {

// Stable names for programs, the same in the JSON stream, the reports and the exports.
// They are part of the file formats: never rename one.

const char* StageName(DeviceStage stage);
const char* FailureName(DeviceFailure failure);
// A device's outcome: its verdict's name; without one, "interrupted" once the run had taken
// it up, else "not_started".
const char* OutcomeName(const std::optional<Verdict>& verdict, bool started);
// True for the outcomes that need nothing more: upgraded, or already on the expected version.
bool IsSuccessOutcome(std::string_view outcomeName);

}  // namespace plinvar
