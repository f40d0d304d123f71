#include "run/JudgeVersionAnswer.h"

#include <algorithm>

namespace plinvar {

namespace {

bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// The verdict on a version that is not the end of the turn before the last query.
AnswerVerdict AtTheEnd(bool last, AnswerVerdict verdict) {
    return last ? verdict : AnswerVerdict::KeepWaiting;
}

AnswerVerdict JudgeAgainstExpected(const std::string& version, const std::string& expected,
                                   const std::optional<std::string>& oldVersion,
                                   const AnswerContext& context) {
    const bool last = context.moment == AnswerMoment::LastQuery;
    if (version != expected) {
        // Perhaps a boot loader's passing answer: the expected version may still follow.
        return AtTheEnd(last, AnswerVerdict::UnexpectedVersion);
    }
    // A device that ran V before the upload says V before it restarts as well.
    if (context.restartSeen || (oldVersion && *oldVersion != expected)) {
        return AnswerVerdict::Upgraded;
    }
    return AtTheEnd(last, oldVersion ? AnswerVerdict::Unchanged : AnswerVerdict::NotVerified);
}

}  // namespace

std::string TrimLineFeeds(const std::string& text) {
    const std::size_t first = text.find_first_not_of('\n');
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of('\n');
    return text.substr(first, last - first + 1);
}

std::optional<std::string> VersionIn(const std::optional<std::string>& answer) {
    if (!answer) {
        return std::nullopt;
    }
    std::string version = TrimLineFeeds(*answer);
    if (version.find_first_not_of(std::string_view(" \t\r\n\0", 5)) == std::string::npos) {
        return std::nullopt;
    }
    return version;
}

std::optional<std::string> ExpectedVersionRefusal(std::string_view version) {
    if (std::any_of(version.begin(), version.end(), IsControl)) {
        return "holds a line feed or another control character, which no device's answer "
               "can match";
    }
    if (version.find_first_not_of(' ') == std::string_view::npos) {
        return "holds nothing but spaces, which no device's answer can match";
    }
    return std::nullopt;
}

bool IsAlreadyCurrent(const std::optional<std::string>& oldAnswer,
                      const std::optional<std::string>& expected) {
    const std::optional<std::string> version = VersionIn(oldAnswer);
    return version && expected && *version == *expected;
}

Judgement JudgeVersionAnswer(const std::optional<std::string>& answer,
                             const AnswerContext& context) {
    Judgement judgement{AnswerVerdict::KeepWaiting, VersionIn(answer)};
    const std::optional<std::string>& version = judgement.version;
    const std::optional<std::string> oldVersion = VersionIn(context.oldVersion);
    const bool last = context.moment == AnswerMoment::LastQuery;
    if (!version) {
        judgement.verdict =
            AtTheEnd(last, oldVersion ? AnswerVerdict::NotBack : AnswerVerdict::NoResponse);
        return judgement;
    }
    if (context.expected) {
        judgement.verdict = JudgeAgainstExpected(*version, *context.expected, oldVersion, context);
        return judgement;
    }
    const bool confirmed = context.restartSeen || VersionIn(context.previousAnswer) == version;
    if (!oldVersion) {
        // Nothing to compare with. Not while the watch goes on: the device may still be
        // running the firmware it had, and that version would be shown as the new one.
        const bool settled = confirmed && context.moment != AnswerMoment::RestartWatch;
        judgement.verdict =
            settled ? AnswerVerdict::NotVerified : AtTheEnd(last, AnswerVerdict::NotVerified);
    } else if (*version == *oldVersion) {
        // It may not have restarted yet.
        judgement.verdict = AtTheEnd(last, AnswerVerdict::Unchanged);
    } else {
        judgement.verdict =
            confirmed ? AnswerVerdict::Upgraded : AtTheEnd(last, AnswerVerdict::NotVerified);
    }
    return judgement;
}

bool SkipsAsCurrent(const std::optional<std::string>& oldAnswer,
                    const std::optional<std::string>& expected, const RunPolicy& policy) {
    return policy.skipCurrent && IsAlreadyCurrent(oldAnswer, expected);
}

}  // namespace plinvar
