#pragma once

#include <chrono>
#include <string>

#include "run/DeviceState.h"
#include "run/RunEvents.h"

namespace plinvar {

// Shown for a version that could not be read.
inline constexpr const char* kNoVersion = "N/A";

// Why a device failed (see DeviceState::failure), in words; the device's own message where
// it gave one, raw (mask it before showing it). Empty when it has no failure.
std::string FailureReason(const DeviceState& device);

// The words a report gives beside a device's outcome: the failure's reason, why it was not
// verified, or what to do after an interrupted upload; empty for an outcome that needs no
// words. The same for every front end, so their reports agree.
std::string OutcomeReason(const DeviceState& device, Outcome outcome);

// Why a run took up no further device: the reason its devices left untaken are given.
std::string HaltReason(const RunHalt& halt);

// Why an SNMPv3 agent turned a version query down, in the report's words.
std::string SnmpRefusalReason(SnmpRefusal refusal);

// A time limit as the options take it: "90s", "10m", "2h".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace plinvar
