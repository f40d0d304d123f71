#include "run/Outcome.h"

#include <array>

namespace plinvar {

namespace {

struct Row {
    Outcome outcome;
    OutcomeFacts facts;
};

// In the order of the enum, so FactsOf can index it.
constexpr std::array<Row, 8> kOutcomes = {{
    {Outcome::Upgraded, {"upgraded", true, Severity::Good}},
    {Outcome::AlreadyCurrent, {"already_current", true, Severity::Good}},
    {Outcome::Unchanged, {"unchanged", false, Severity::Warning}},
    {Outcome::NotVerified, {"not_verified", false, Severity::Warning}},
    {Outcome::Failed, {"failed", false, Severity::Failure}},
    {Outcome::InterruptedAfterUpload, {"interrupted_after_upload", false, Severity::Warning}},
    {Outcome::Interrupted, {"interrupted", false, Severity::Warning}},
    {Outcome::NotStarted, {"not_started", false, Severity::None}},
}};

constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        if (static_cast<std::size_t>(kOutcomes[i].outcome) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InEnumOrder());

}  // namespace

const OutcomeFacts& FactsOf(Outcome outcome) {
    return kOutcomes[static_cast<std::size_t>(outcome)].facts;
}

std::optional<Outcome> OutcomeFromCode(std::string_view code) {
    for (const Row& row : kOutcomes) {
        if (code == row.facts.code) {
            return row.outcome;
        }
    }
    return std::nullopt;
}

}  // namespace plinvar
