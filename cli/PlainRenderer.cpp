/*
 * Writes a run as plain text lines that are never redrawn, then the summary. OnEvents picks the
 * words by the kind of change, puts the elapsed time and the device's address before them, and
 * flushes once per batch. Finish leaves the end to WriteSummary. The looks given at construction
 * settle the colour and the summary's width, and Resize may change that width until Finish reads
 * it.
 */
#include <algorithm>

#include "cli/CliTexts.h"
#include "cli/Renderer.h"

namespace plinvar {

namespace {

// One line per stage change, for logs and pipes: "  12.3 s  10.0.0.5  Upgrade ...".
class PlainRenderer final : public Renderer {
public:
    PlainRenderer(std::FILE* out, const OutputLooks& looks) : m_out(out), m_looks(looks) {}

    void OnEvents(const std::vector<ViewChange>& events, const RunView& board,
                  std::chrono::milliseconds elapsed) override {
        for (const ViewChange& change : events) {
            if (change.kind == ViewChange::Kind::Rollout) {
                std::fprintf(m_out, "%8s  %s\n", FormatSeconds(elapsed).c_str(),
                             RunView::RolloutWords(change.event).c_str());
                continue;
            }
            if (change.row < 0) {
                continue;
            }
            const DeviceState& device = change.State();
            const ShownDevice& shown = board.Shown(change.row);
            std::string text;
            switch (change.kind) {
                case ViewChange::Kind::DeviceTaken:
                    text = "taken up";
                    if (!shown.description.empty()) {
                        text += " (" + shown.description + ")";
                    }
                    break;
                case ViewChange::Kind::VersionRead:
                    text = change.newVersion ? "new version " : "old version ";
                    text += board
                                .Version(device,
                                         change.newVersion ? VersionSlot::New : VersionSlot::Old)
                                .value_or(kNoVersion);
                    break;
                case ViewChange::Kind::StageChanged:
                    text = board.StageLine(device);
                    if (text.empty()) {
                        continue;  // the version read that opens a turn: "taken up" said it
                    }
                    break;
                case ViewChange::Kind::Waiting:
                    text = board.StageLine(device) + " " + WaitedText(change.Waited());
                    break;
                case ViewChange::Kind::DeviceDone: {
                    // A missing outcome counts as interrupted, as in the JSON output.
                    const Outcome outcome = device.outcome.value_or(Outcome::Interrupted);
                    StyledLine done;
                    done.Add("done: ").Add(OutcomeWords(outcome), ToneOf(outcome));
                    // Without a reason the line stops after the outcome's words, so no stray colon
                    // is left at its end.
                    if (const std::string reason = board.Reason(device); !reason.empty()) {
                        done.Add(": " + reason);
                    }
                    text = done.Text(0, m_looks.colour);
                    break;
                }
                // Upload steps print nothing: with no redrawing, each percent would add a line of
                // its own. The continue also keeps an empty text from being printed.
                case ViewChange::Kind::UploadPercent:
                case ViewChange::Kind::RunBegan:
                case ViewChange::Kind::RunEnded:
                case ViewChange::Kind::Rollout:
                    continue;
            }
            // The time is set right in 8 cells: "12.3 s" has 6 characters and gets 2 blanks before
            // it. A longer time is not cut but pushes the rest to the right.
            std::fprintf(m_out, "%8s  %s  %s\n", FormatSeconds(elapsed).c_str(),
                         shown.address.c_str(), text.c_str());
        }
        std::fflush(m_out);
    }

    void Resize(int columns, int /*rows*/, const RunView& /*board*/,
                std::chrono::milliseconds /*elapsed*/) override {
        // A width of 0 means no limit and stays so whatever the size. Otherwise 80 columns give
        // 79, and 10 give 19: the floor of 20 also keeps 0 columns from becoming -1, which would
        // turn into a huge std::size_t.
        if (m_looks.summaryWidth > 0) {
            m_looks.summaryWidth = static_cast<std::size_t>(std::max(columns, 20) - 1);
        }
    }

    void Finish(const RunView& board, std::chrono::milliseconds elapsed, int interruptSignal,
                int /*exitStatus*/) override {
        WriteSummary(m_out, board, elapsed, interruptSignal, m_looks.summaryWidth, m_looks);
    }

private:
    std::FILE* m_out;
    OutputLooks m_looks;
};

}  // namespace

std::unique_ptr<Renderer> MakePlainRenderer(std::FILE* out, const OutputLooks& looks) {
    return std::make_unique<PlainRenderer>(out, looks);
}

}  // namespace plinvar
