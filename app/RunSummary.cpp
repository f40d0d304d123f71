/*
 * Turns a run's counts and times into the one-line texts shown during and after it. The lines that
 * sum up a run, a retry or an opened record share a pattern: a device count worded by Devices,
 * then the outcome counts from OutcomeCountsText, joined by a colon only when there are any. The
 * functions keep no state. The notes that open with a semicolon are tails for a summary line, not
 * sentences of their own.
 */
#include "app/RunSummary.h"

#include "text/SafeText.h"

namespace plinvar {

namespace {

std::string Devices(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " device" : " devices");
}

}  // namespace

std::string RunProgressLine(int taken, int total, int parallel) {
    // With several devices at once no single device is the current one, so the line gives how many
    // have been taken up.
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
    // With no count to name, the line ends after the time instead of on a bare colon.
    if (const std::string outcomes = OutcomeCountsText(counts); !outcomes.empty()) {
        line += ": " + outcomes;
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
    // Each line but the first brings its own line break, so the text has none at its end: 42
    // skipped lines give 40 entries and "and 2 more".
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
    if (const std::string outcomes = OutcomeCountsText(toRetry); !outcomes.empty()) {
        question += ": " + outcomes;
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

// The inner call has two arguments and so picks the other overload; this one does not call itself.
std::string OutcomeCountsText(const RunCounts& counts) {
    return OutcomeCountsText(counts, StopWording::Stopped);
}

}  // namespace plinvar
