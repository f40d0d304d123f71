#pragma once

#include <array>
#include <string>

#include "run/Outcome.h"
#include "run/RunLedger.h"

namespace plinvar {

// How a front end names the two outcomes of a run cut short: the window says "stopped" (its
// Stop button), the command line "interrupted" and "not done" (a signal, as its exit status
// says).
enum class StopWording { Stopped, Interrupted };

// An outcome in words: "upgraded", "not verified", "stopped after upload".
const char* OutcomeWords(Outcome outcome, StopWording wording);

// The outcomes in the order a summary lists them: successes first, then what needs a look.
const std::array<Outcome, kOutcomeCount>& OutcomesInSummaryOrder();

// "3 upgraded, 1 failed": the counts that are not 0, in the summary's order.
std::string OutcomeCountsText(const RunCounts& counts, StopWording wording);

}  // namespace plinvar
