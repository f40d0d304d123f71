/*
 * Writes a run as a stream of JSON objects, one per line, to the FILE handed in. OnEvents walks a
 * batch of view changes in order: rollout news goes to PrintRollout, while a device event gets its
 * common fields from Start and the rest from its case in the switch. Print then writes the
 * finished line and flushes it. Finish closes the stream with one "end" object made from the
 * board's counts. The output pointer is the only state kept, so a line depends on nothing but its
 * event, the board and the elapsed time passed in.
 */
#include "cli/CliTexts.h"
#include "cli/JsonLine.h"
#include "cli/Renderer.h"
#include "present/FailureWords.h"
#include "run/RunCodes.h"

namespace plinvar {

namespace {

// One JSON object per line and event, for other programs. Every object has "event" and
// "t_ms" (milliseconds since the run started); device events also "row" and "address".
// Stages and failures are stable names, not the words shown to people. A version that
// could not be read is null.
class JsonRenderer final : public Renderer {
public:
    explicit JsonRenderer(std::FILE* out) : m_out(out) {}

    // Every line of one batch carries the same "t_ms", because the elapsed time is passed in once
    // per call. A reader that needs the order of events has to go by the order of the lines.
    void OnEvents(const std::vector<ViewChange>& events, const RunView& board,
                  std::chrono::milliseconds elapsed) override {
        for (const ViewChange& change : events) {
            // Rollout news is taken out before the row test: its line names no device, and a
            // negative row would otherwise drop it.
            if (change.kind == ViewChange::Kind::Rollout) {
                PrintRollout(change.event, elapsed);
                continue;
            }
            // Without a row there is no device to tell about, and Start would look up board.Shown
            // with a negative number.
            if (change.row < 0) {
                continue;
            }
            const DeviceState& device = change.State();
            const int row = change.row;
            JsonLine line;
            switch (change.kind) {
                case ViewChange::Kind::DeviceTaken:
                    Start(line, "device", elapsed, row, board)
                        .Add("description", board.Shown(row).description);
                    // Wave 0 leaves the field out instead of writing 0, so a reader finds "wave"
                    // only with a positive number.
                    if (device.wave > 0) {
                        line.Add("wave", device.wave);
                    }
                    break;
                case ViewChange::Kind::VersionRead: {
                    const VersionSlot which =
                        change.newVersion ? VersionSlot::New : VersionSlot::Old;
                    Start(line, "version", elapsed, row, board)
                        .Add("which", change.newVersion ? "new" : "old")
                        .Add("version", board.Version(device, which));
                    // The model goes with the old version only. When there is none the field is
                    // left out here, whereas "done" always has a "model" field.
                    if (which == VersionSlot::Old) {
                        if (const auto model = board.ModelText(device)) {
                            line.Add("model", model);
                        }
                    }
                    break;
                }
                case ViewChange::Kind::UploadPercent:
                    Start(line, "upload", elapsed, row, board).Add("percent", device.percent);
                    break;
                case ViewChange::Kind::StageChanged:
                    Start(line, "stage", elapsed, row, board).Add("stage", StageName(device));
                    break;
                case ViewChange::Kind::Waiting:
                    // The cast settles which Add is called: the count's integer type is the
                    // library's choice, and one that is neither int nor std::int64_t would be
                    // ambiguous between the number and bool overloads.
                    Start(line, "waiting", elapsed, row, board)
                        .Add("stage", StageName(device))
                        .Add("elapsed_ms", static_cast<std::int64_t>(change.Waited().count()))
                        .Add("attempts", device.waitAttempts);
                    break;
                case ViewChange::Kind::DeviceDone: {
                    // A device that ends without a stored outcome is told as interrupted, so the
                    // words and the code below always have an outcome to work from.
                    const Outcome outcome = device.outcome.value_or(Outcome::Interrupted);
                    // "failure" gets a name only when the outcome is Failed or NotVerified and the
                    // device holds a failure. With any other outcome it is null, even if
                    // device.failure is set, so a reader may take a non-null value as the cause of
                    // a bad end.
                    Start(line, "done", elapsed, row, board)
                        .Add("description", board.Shown(row).description)
                        .Add("outcome", OutcomeWords(outcome))
                        .Add("outcome_code", FactsOf(outcome).code)
                        .Add("old", board.Version(device, VersionSlot::Old))
                        .Add("new", board.Version(device, VersionSlot::New))
                        .Add("failure",
                             (outcome == Outcome::Failed || outcome == Outcome::NotVerified) &&
                                     device.failure
                                 ? std::optional<std::string>(FailureName(*device.failure))
                                 : std::nullopt)
                        .Add("reason", board.Reason(device))
                        .Add("model", board.ModelText(device))
                        .Add("image", board.ImageText(device));
                    if (device.wave > 0) {
                        line.Add("wave", device.wave);
                    }
                    break;
                }
                // These kinds have no device line. The continue goes on with the next change and
                // so skips the Print below, which would write an empty object. Rollout was dealt
                // with before the switch and is named only to complete the list.
                case ViewChange::Kind::RunBegan:
                case ViewChange::Kind::RunEnded:
                case ViewChange::Kind::Rollout:
                    continue;
            }
            Print(line);
        }
    }

    void Finish(const RunView& board, std::chrono::milliseconds elapsed, int interruptSignal,
                int exitStatus) override {
        const RunCounts counts = board.Counts();
        JsonLine line;
        // "not_done" already includes "not_started": with 2 devices interrupted and 3 never
        // started it is 5, and "not_started" is 3. Adding up all the outcome fields would
        // therefore count those 3 twice.
        line.Add("event", "end")
            .Add("t_ms", static_cast<std::int64_t>(elapsed.count()))
            .Add("devices", counts.devices)
            .Add("upgraded", counts.Of(Outcome::Upgraded))
            .Add("unchanged", counts.Of(Outcome::Unchanged))
            .Add("not_verified", counts.Of(Outcome::NotVerified))
            .Add("failed", counts.Of(Outcome::Failed))
            .Add("interrupted_after_upload", counts.Of(Outcome::InterruptedAfterUpload))
            .Add("already_current", counts.Of(Outcome::AlreadyCurrent))
            .Add("wrong_model", counts.Of(Outcome::WrongModel))
            .Add("not_done", counts.Of(Outcome::Interrupted) + counts.Of(Outcome::NotStarted))
            .Add("not_started", counts.Of(Outcome::NotStarted))
            .Add("max_failures_reached", board.FailureCap().has_value())
            .Add("interrupted", interruptSignal != 0)
            .Add("exit_status", exitStatus);
        Print(line);
    }

private:
    // "window_wait", "wave" and "halted": the run's waves and window.
    void PrintRollout(const RunEvent& news, std::chrono::milliseconds elapsed) {
        JsonLine line;
        // Puts the two leading fields in. Start does not serve here, since it also writes a row
        // and an address.
        auto start = [&](const char* name) -> JsonLine& {
            return line.Add("event", name).Add("t_ms", static_cast<std::int64_t>(elapsed.count()));
        };
        // Each branch asks for its payload as well as its kind before it reads it. A WindowWait
        // without a window, for example, matches no branch and ends in the return below.
        if (news.kind == RunEventKind::WindowWait && news.window) {
            start("window_wait")
                .Add("opens", FormatReportTime(news.window->opens))
                .Add("closes", FormatReportTime(news.window->closes));
        } else if (news.kind == RunEventKind::WaveEnded) {
            start("wave")
                .Add("wave", news.wave.wave)
                .Add("devices", news.wave.devices)
                .Add("succeeded", news.wave.succeeded)
                .Add("threshold_percent", news.wave.threshold)
                .Add("met", news.wave.met)
                .Add("last", news.wave.last);
        } else if (news.kind == RunEventKind::RunHalted && news.halt) {
            start("halted").Add("cause", HaltCauseName(news.halt->cause));
            if (news.halt->wave > 0) {
                line.Add("wave", news.halt->wave);
            }
            line.Add("reason", HaltReason(*news.halt));
        } else {
            // Nothing has been added to the line yet, so going on to Print would write a bare
            // "{}".
            return;
        }
        Print(line);
    }

    // Has to come before any other Add on the line, because fields keep the order in which they
    // are added and these four lead every device event. It returns the line it was given, so a
    // case can chain its own fields on.
    static JsonLine& Start(JsonLine& line, const char* name, std::chrono::milliseconds elapsed,
                           int row, const RunView& board) {
        return line.Add("event", name)
            .Add("t_ms", static_cast<std::int64_t>(elapsed.count()))
            .Add("row", row)
            .Add("address", board.Shown(row).address);
    }

    // Inside JSON strings control characters are escaped, so no NUL can cut fputs short and no
    // line feed can split an object over two lines. The flush lets a program at the other end of a
    // pipe see each event at once, not when the buffer fills.
    void Print(const JsonLine& line) {
        std::fputs(line.Text().c_str(), m_out);
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }

    // Borrowed: nothing here closes it, so it must stay open for as long as the renderer is used.
    std::FILE* m_out;
};

}  // namespace

std::unique_ptr<Renderer> MakeJsonRenderer(std::FILE* out) {
    return std::make_unique<JsonRenderer>(out);
}

}  // namespace plinvar
