/*
 * Maps outcomes to words through a table indexed by the enum's value, and joins a run's counts
 * into one summary line. The order of the summary is a separate list, so changing what a reader
 * sees first does not disturb the lookup. A new outcome needs an entry in both arrays.
 */
#include "present/OutcomeWords.h"

namespace plinvar {

namespace {

struct Row {
    Outcome outcome;
    const char* words;
    // Null means that both wordings use `words`.
    const char* interruptedWords;  // where the command line says it otherwise
};

// In the order of the enum, so OutcomeWords can index it.
constexpr std::array<Row, kOutcomeCount> kWords = {{
    {Outcome::Upgraded, "upgraded", nullptr},
    {Outcome::AlreadyCurrent, "already current", nullptr},
    {Outcome::Unchanged, "unchanged", nullptr},
    {Outcome::NotVerified, "not verified", nullptr},
    {Outcome::Failed, "failed", nullptr},
    {Outcome::WrongModel, "wrong model", nullptr},
    {Outcome::InterruptedAfterUpload, "stopped after upload", "interrupted after upload"},
    {Outcome::Interrupted, "stopped", "not done"},
    {Outcome::NotStarted, "not started", nullptr},
}};

// The lookup needs row n to hold the outcome of value n; a row out of place stops the build
// instead of giving a device another outcome's words.
static_assert(InOutcomeOrder(kWords));

// Each outcome must stand here once. An entry left out would be value-initialised to the outcome
// of value 0, which a summary would then list twice.
constexpr std::array<Outcome, kOutcomeCount> kSummaryOrder = {
    Outcome::Upgraded,
    Outcome::AlreadyCurrent,
    Outcome::Unchanged,
    Outcome::NotVerified,
    Outcome::InterruptedAfterUpload,
    Outcome::Failed,
    Outcome::WrongModel,
    Outcome::Interrupted,
    Outcome::NotStarted,
};

}  // namespace

const char* OutcomeWords(Outcome outcome, StopWording wording) {
    const Row& row = kWords[static_cast<std::size_t>(outcome)];
    return wording == StopWording::Interrupted && row.interruptedWords != nullptr
               ? row.interruptedWords
               : row.words;
}

const std::array<Outcome, kOutcomeCount>& OutcomesInSummaryOrder() {
    return kSummaryOrder;
}

std::string OutcomeCountsText(const RunCounts& counts, StopWording wording) {
    std::string text;
    for (const Outcome outcome : kSummaryOrder) {
        // Zero counts are skipped before a separator is chosen, so no stray comma appears. When
        // all counts are 0 the text is empty.
        if (const int count = counts.Of(outcome); count > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " +
                    OutcomeWords(outcome, wording);
        }
    }
    return text;
}

}  // namespace plinvar
