/*
 * Reads the version of each listed device and prints what the judge makes of it, as JSON events or
 * as lines of words. ReadVersionsInListOrder drives the work and calls back into `ready` with an
 * answer and into the progress line with a count. After the reading, the judge finishes, the exit
 * status is worked out, and the end is told with the counts.
 */
#include "cli/ReadOnlyCommand.h"

#include <chrono>
#include <csignal>
#include <cstdio>

#include "cli/DeviceInput.h"
#include "cli/DisplayWidth.h"
#include "platform/Interrupt.h"
#include "present/ReadOnlyWords.h"
#include "run/ExitStatus.h"
#include "text/SafeText.h"

namespace plinvar {

int RunReadOnlyCommand(const std::vector<Device>& devices, const std::vector<SkippedLine>& skipped,
                       const CredentialMask& shown, ReadOnlyJudge& judge, const CliOptions& options,
                       const Console& console, const Interrupt& interrupt,
                       const DeviceServicesFactory& makeServices) {
    const bool json = options.output == OutputMode::Json;
    // A steady clock, so that setting the system time during the run cannot make "t_ms" jump.
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&started] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    };
    const int count = static_cast<int>(devices.size());
    ReadingProgress progress(console.out,
                             options.output == OutputMode::Automatic && console.terminal, count);
    // The judge always fills both the event and the words, and the output mode decides which is
    // printed. The version is masked first; `read` still holds the raw text, so output has to use
    // `version`.
    auto ready = [&](const VersionRead& read) {
        const Device& device = devices[static_cast<std::size_t>(read.row)];
        const std::optional<std::string> version =
            read.version ? std::optional(shown.Clean(*read.version)) : std::nullopt;
        const std::string address = CleanOwnField(device.address.text);
        const std::string description = CleanOwnField(device.description);
        JsonLine event;
        event.Add("event", judge.EventName())
            .Add("t_ms", elapsedMs())
            .Add("row", read.row)
            .Add("address", address)
            .Add("description", description);
        std::string words;
        judge.Judge(read, version, event, words);
        if (json) {
            std::fprintf(console.out, "%s\n", event.Text().c_str());
        } else {
            // The progress line stands where the result goes, so it is wiped first; the next Show
            // draws it again.
            progress.Clear();
            std::fprintf(console.out, "%-15s %s %s\n", address.c_str(),
                         FitToWidth(description, 30).c_str(), words.c_str());
        }
        std::fflush(console.out);
    };
    const int read = ReadVersionsInListOrder(devices, options.policy.parallel, makeServices,
                                             judge.AsksModel(), interrupt.Signal(), ready,
                                             [&progress](int done) { progress.Show(done); });
    progress.Clear();

    // Taken once, so that the exit status, "interrupted" and the end line agree even if a signal
    // arrives from here on.
    const int signal = interrupt.Raised() ? interrupt.SignalNumber() : 0;
    // Called on its own line because it must run in any case: inside the && below, an incomplete
    // reading would skip it.
    const bool finished = judge.Finish();
    const int status = ExitStatusFor(signal, judge.Complete() && finished);
    if (json) {
        JsonLine end;
        end.Add("event", "end").Add("t_ms", elapsedMs()).Add("devices", count);
        judge.AddCounts(end);
        end.Add("interrupted", signal != 0).Add("exit_status", status);
        std::fprintf(console.out, "%s\n", end.Text().c_str());
    } else {
        // The last argument is the number of devices left unread: 10 listed and 7 read give 3.
        std::string line = ReadCountLine(count, judge.CountsWords(), count - read);
        line += judge.EndNote();
        // Only SIGINT is put in words; another signal shows in the exit status.
        std::fprintf(console.out, "%s%s\n", line.c_str(), signal == SIGINT ? " (interrupted)" : "");
    }
    std::fflush(console.out);
    TellSkippedLinesAtEnd(skipped, options.devicesName, console.err);
    return status;
}

}  // namespace plinvar
