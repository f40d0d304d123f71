#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plinvar {

// What became of one device in a run: the one record every front end, report, summary and
// exit status is drawn from.
enum class Outcome {
    Upgraded,                // a version read after the upload differs from a known old one
    AlreadyCurrent,          // it already ran the expected version: nothing was written
    Unchanged,               // it answered after the upload, to the end, with its old version
    NotVerified,             // no version read after the upload, or the old one was unknown
    Failed,                  // see DeviceState::failure
    WrongModel,              // its model is none the campaign's images are for: not flashed
    InterruptedAfterUpload,  // stopped after the device acknowledged the whole image
    Interrupted,             // taken up, then stopped before its turn ended
    NotStarted,              // never taken up; stays last (see kOutcomeCount)
};
// How many outcomes there are: the size of every table kept per outcome.
inline constexpr std::size_t kOutcomeCount = static_cast<std::size_t>(Outcome::NotStarted) + 1;

// How a front end marks an outcome.
enum class Severity {
    Good,     // nothing more to do
    Warning,  // a person should look: it may or may not have worked
    Failure,  // it did not work
    None,     // nothing happened to the device
};

struct OutcomeFacts {
    // The stable name in reports and JSON events; part of the file formats: never rename one.
    const char* code;
    bool success;  // counts as done: the exit status is 0 only when every device is
    Severity severity;
};

const OutcomeFacts& FactsOf(Outcome outcome);

// True when a table kept per outcome lists its rows (each with an `outcome`) in the enum's
// order, so that an outcome can index it.
template <typename Rows>
constexpr bool InOutcomeOrder(const Rows& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (static_cast<std::size_t>(rows[i].outcome) != i) {
            return false;
        }
    }
    return rows.size() == kOutcomeCount;
}
inline bool IsSuccess(Outcome outcome) {
    return FactsOf(outcome).success;
}
// The codes a report gives a device still in flight, before its outcome is known: taken up,
// and past its whole upload. Neither counts as success.
inline constexpr const char* kInProgressCode = "in_progress";
inline constexpr const char* kUploadedCode = "uploaded";

// The outcome a report's code names; none for a code this version does not know (and for
// the codes of a device in flight).
std::optional<Outcome> OutcomeFromCode(std::string_view code);

// What an inventory (reading versions, writing nothing) found of one device. An inventory's
// report gives these codes as the outcome: they are no run's outcome, so such a report names
// no run to retry.
enum class VersionState {
    Current,       // it reports the expected version
    OtherVersion,  // it answered with another version than the expected one
    Answered,      // it answered, and no version was expected
    Unreachable,   // it did not answer
    Refused,       // an SNMPv3 agent refused our credentials (wrong user, auth or privacy)
    // This machine could not ask it (no descriptor left, say): nothing is known of it. Stays
    // last (see kVersionStateCount).
    LocalError,
};
inline constexpr std::size_t kVersionStateCount =
    static_cast<std::size_t>(VersionState::LocalError) + 1;

// The stable name in reports and JSON events; part of the file formats: never rename one.
const char* VersionStateCode(VersionState state);
// The state a report's code names; none for any other code.
std::optional<VersionState> VersionStateFromCode(std::string_view code);
// The state of a device that answered `version` (none: no answer), against `expected`; a
// device that refused our credentials (`refused`) is Refused whatever else was read.
VersionState StateOfVersion(const std::optional<std::string>& version,
                            const std::optional<std::string>& expected, bool refused = false);

}  // namespace plinvar
