#include "run/Outcome.h"

#include <array>

namespace plinvar {

namespace {

struct Row {
    Outcome outcome;
    OutcomeFacts facts;
};

// In the order of the enum, so FactsOf can index it.
constexpr std::array<Row, kOutcomeCount> kOutcomes = {{
    {Outcome::Upgraded, {"upgraded", true, Severity::Good}},
    {Outcome::AlreadyCurrent, {"already_current", true, Severity::Good}},
    {Outcome::Unchanged, {"unchanged", false, Severity::Warning}},
    {Outcome::NotVerified, {"not_verified", false, Severity::Warning}},
    {Outcome::Failed, {"failed", false, Severity::Failure}},
    {Outcome::WrongModel, {"wrong_model", false, Severity::Failure}},
    {Outcome::InterruptedAfterUpload, {"interrupted_after_upload", false, Severity::Warning}},
    {Outcome::Interrupted, {"interrupted", false, Severity::Warning}},
    {Outcome::NotStarted, {"not_started", false, Severity::None}},
}};

static_assert(InOutcomeOrder(kOutcomes));

struct StateRow {
    VersionState state;
    const char* code;
};

// None of these is an outcome's code: a report of either kind is read without doubt.
constexpr StateRow kVersionStates[] = {
    {VersionState::Current, "current"},
    {VersionState::OtherVersion, "other_version"},
    {VersionState::Answered, "answered"},
    {VersionState::Unreachable, "unreachable"},
    // The run's failure codes for the same refusal or local failure, so both kinds of report
    // say it alike.
    {VersionState::Refused, "snmp_refused"},
    {VersionState::LocalError, "local_error"},
};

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

const char* VersionStateCode(VersionState state) {
    for (const StateRow& row : kVersionStates) {
        if (row.state == state) {
            return row.code;
        }
    }
    return "";
}

std::optional<VersionState> VersionStateFromCode(std::string_view code) {
    for (const StateRow& row : kVersionStates) {
        if (code == row.code) {
            return row.state;
        }
    }
    return std::nullopt;
}

VersionState StateOfVersion(const std::optional<std::string>& version,
                            const std::optional<std::string>& expected, bool refused) {
    if (refused) {
        return VersionState::Refused;
    }
    if (!version) {
        return VersionState::Unreachable;
    }
    if (!expected) {
        return VersionState::Answered;
    }
    return *version == *expected ? VersionState::Current : VersionState::OtherVersion;
}

}  // namespace plinvar
