#pragma once

#include <chrono>
#include <string>

#include "probes/DeviceModel.h"
#include "run/DeviceState.h"
#include "run/RunEvents.h"
#include "text/DurationText.h"

namespace plinvar {

// Shown for a version that could not be read.
inline constexpr const char* kNoVersion = "N/A";

// A device that did not answer: its write request, or the version query after the upload.
inline constexpr const char* kFailureNoResponse = "Device not response";

// Why a device failed (see DeviceState::failure), in words: the report's reason, the command
// line's board and the window's progress cell; the device's own message where it gave one,
// raw (mask it before showing it). Empty when it has no failure.
std::string FailureReason(const DeviceState& device);

// The words a report gives beside a device's outcome: the failure's reason, why it was not
// verified, or what to do after an interrupted upload; empty for an outcome that needs no
// words. The same for every front end, so their reports agree.
std::string OutcomeReason(const DeviceState& device, Outcome outcome);

// A failure of this machine, not of the device (no descriptor left, say), in words.
std::string LocalErrorReason(const std::string& error);

// Why a run took up no further device: the reason its devices left untaken are given.
std::string HaltReason(const RunHalt& halt);

// Why a device was not flashed for its model (Outcome::WrongModel), naming what it
// reported, raw (mask it before showing it).
std::string WrongModelReason(const DeviceState& device);

// What a device reported as its model in a few words: its object id and its description in
// quotes, whichever it gave, raw; "no model" when it gave neither.
std::string ReportedModelText(const DeviceModel& model);

// Why an SNMPv3 agent turned a version query down, in the report's words.
std::string SnmpRefusalReason(SnmpRefusal refusal);

}  // namespace plinvar
