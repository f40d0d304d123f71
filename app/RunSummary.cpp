#include "app/RunSummary.h"

#include <array>

#include "text/SafeText.h"

namespace plinvar {

namespace {

// The status line's words for each outcome, in the order it lists them.
struct Kind {
    Outcome outcome;
    const char* words;
};
constexpr std::array<Kind, 8> kKinds = {{
    {Outcome::Upgraded, "upgraded"},
    {Outcome::AlreadyCurrent, "already current"},
    {Outcome::Unchanged, "unchanged"},
    {Outcome::NotVerified, "not verified"},
    {Outcome::InterruptedAfterUpload, "stopped after upload"},
    {Outcome::Failed, "failed"},
    {Outcome::Interrupted, "stopped"},
    {Outcome::NotStarted, "not started"},
}};

std::string Devices(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " device" : " devices");
}

}  // namespace

std::string RunProgressLine(int taken, int total, int parallel) {
    if (parallel > 1) {
        return "Upgrading " + std::to_string(parallel) + " at a time: " + std::to_string(taken) +
               " of " + Devices(static_cast<std::size_t>(total)) + " taken up ...";
    }
    return "Upgrading device " + std::to_string(taken) + " of " + std::to_string(total) + " ...";
}

std::string RunSummaryLine(const RunCounts& counts, std::chrono::milliseconds elapsed,
                           bool stopped) {
    std::string line = Devices(static_cast<std::size_t>(counts.devices)) +
                       (stopped ? ", stopped after " : " in ") + ElapsedText(elapsed);
    const char* separator = ": ";
    for (const Kind& kind : kKinds) {
        if (const int count = counts.Of(kind.outcome); count > 0) {
            line += separator + std::to_string(count) + " " + kind.words;
            separator = ", ";
        }
    }
    return line;
}

std::string FailureCapNote(int cap) {
    return "; stopped taking up devices after " + std::to_string(cap) +
           (cap == 1 ? " failure" : " failures");
}

std::string SkippedLinesNote(std::size_t lines) {
    return lines == 1 ? "; 1 line of the device list was skipped"
                      : "; " + std::to_string(lines) + " lines of the device list were skipped";
}

std::string SkippedLinesList(const std::vector<SkippedLine>& lines) {
    constexpr std::size_t kMostListed = 40;
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < kMostListed; ++i) {
        text += (i == 0 ? "Line " : "\nLine ") + std::to_string(lines[i].lineNumber) + ": " +
                DescribeSkippedLine(lines[i]);
    }
    if (lines.size() > kMostListed) {
        text += "\nand " + std::to_string(lines.size() - kMostListed) + " more";
    }
    return text;
}

std::string RetryQuestion(const RunCounts& toRetry) {
    std::string question = "Retry " + Devices(static_cast<std::size_t>(toRetry.devices));
    const char* separator = ": ";
    for (const Kind& kind : kKinds) {
        if (const int count = toRetry.Of(kind.outcome); count > 0) {
            question += separator + std::to_string(count) + " " + kind.words;
            separator = ", ";
        }
    }
    return question + "?";
}

std::string OpenedRecordLine(const std::string& name, const RunCounts& listed,
                             std::size_t missingFromList) {
    std::string line =
        "Report " + CleanOwnField(name) + ": " + Devices(static_cast<std::size_t>(listed.devices));
    if (const std::string counts = OutcomeCountsText(listed); !counts.empty()) {
        line += ": " + counts;
    }
    if (missingFromList > 0) {
        line += "; " + Devices(missingFromList) +
                (missingFromList == 1 ? " to retry is" : " to retry are") +
                " not in the device list";
    }
    return line;
}

std::string OutcomeCountsText(const RunCounts& counts) {
    std::string text;
    for (const Kind& kind : kKinds) {
        if (const int count = counts.Of(kind.outcome); count > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + kind.words;
        }
    }
    return text;
}

std::string ElapsedText(std::chrono::milliseconds elapsed) {
    const long long seconds = (elapsed.count() + 500) / 1000;
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace plinvar
