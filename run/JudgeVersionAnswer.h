#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "run/RunPolicy.h"

namespace plinvar {

// Removes line feeds from both ends of a version text (nothing else is trimmed).
std::string TrimLineFeeds(const std::string& text);

// A device's answer as a version: line feeds trimmed, and none when nothing but spaces, tabs,
// carriage returns, line feeds or NULs is left (an agent still starting up, or writing its
// flash, may answer so). Such an answer is no version, before the upload or after it.
std::optional<std::string> VersionIn(const std::optional<std::string>& answer);

// Why a text cannot be the version a run expects, in the system's words ("holds a line
// feed or another control character"); none when it can be. Answers are cleaned as
// VersionIn cleans them, so an expected version with a control character or without
// anything to see could never be matched, and every device would be written for nothing.
std::optional<std::string> ExpectedVersionRefusal(std::string_view version);

// A device that already runs the expected version: `oldAnswer` is its answer before the
// upload.
bool IsAlreadyCurrent(const std::optional<std::string>& oldAnswer,
                      const std::optional<std::string>& expected);

// The run's skip rule, which its dry run plans by: with skip-current, a device whose answer
// before the upload is the version expected of it (its model's image's, else the run's) is
// left untouched.
bool SkipsAsCurrent(const std::optional<std::string>& oldAnswer,
                    const std::optional<std::string>& expected, const RunPolicy& policy);

// Where in the turn an answer after the upload was read.
enum class AnswerMoment {
    RestartWatch,  // asked now and then while the echo watches the device restart
    ResponseWait,  // after the watch, a query that more queries may follow
    LastQuery,     // the response wait's last query: the turn ends on this answer
};

// Everything an answer after the upload is judged with.
struct AnswerContext {
    std::optional<std::string> oldVersion;  // the answer before the upload, as read
    std::optional<std::string> expected;    // the run's expected version, if any
    // The echo saw the device away after seeing it up, or up after away: it restarted.
    bool restartSeen = false;
    // The answer of the query before this one after the upload (none: silence, or no query
    // yet). Two queries in a row that give the same version tell a firmware from a boot
    // loader's passing answer.
    std::optional<std::string> previousAnswer;
    AnswerMoment moment = AnswerMoment::ResponseWait;
};

enum class AnswerVerdict {
    KeepWaiting,        // proves nothing yet: ask again
    Upgraded,           // the new firmware answers
    Unchanged,          // the old version, to the end
    NotVerified,        // an answer, but nothing it can be compared with
    UnexpectedVersion,  // the run expected another version
    NotBack,            // silent to the end, though it answered before the upload
    NoResponse,         // silent to the end, and silent before the upload too
};

struct Judgement {
    AnswerVerdict verdict = AnswerVerdict::KeepWaiting;
    std::optional<std::string> version;  // the answer judged, as a version
};

// The one rule for every answer a device gives after its upload, in the restart watch and
// in the response wait alike:
// - a blank answer is no version, and proves nothing;
// - with an expected version V, only V ends the wait before the last query, and only once
//   the device has restarted (the echo saw it away, or it ran another version than V before
//   the upload); the last query's answer is judged whatever it is;
// - without V, until the echo has seen the device away an answer proves the upgrade only
//   when the query before gave the same: a boot loader may answer once with a version of
//   its own. Once the echo has seen it restart, the first answer is judged.
Judgement JudgeVersionAnswer(const std::optional<std::string>& answer,
                             const AnswerContext& context);

}  // namespace plinvar
