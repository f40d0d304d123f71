#include <algorithm>
#include <array>
#include <optional>

#include "cli/CliTexts.h"
#include "cli/DisplayWidth.h"
#include "cli/Renderer.h"

namespace plinvar {

namespace {

// Below these a board says nothing useful; a smaller terminal still gets lines this long.
constexpr int kFewestColumns = 20;
constexpr int kFewestRows = 4;
// At most about ten frames a second, however fast devices end: a frame costs the same at any
// fleet size, so the board's cost per device does not grow with the fleet.
constexpr std::chrono::milliseconds kFrameInterval{100};

// The outcomes of devices that ended without success, in the order the overflow line counts
// them.
constexpr std::array<Outcome, 7> kUnsuccessful = {
    Outcome::Failed,      Outcome::WrongModel, Outcome::InterruptedAfterUpload,
    Outcome::NotVerified, Outcome::Unchanged,  Outcome::Interrupted,
    Outcome::NotStarted,
};

// Live lines on a terminal, redrawn in place: one per device and a total line. With more
// devices than fit, the devices that ended without success stay in view above the devices in
// flight (newest first, as many as fit), and the devices in flight keep their lines: a device
// taken up takes the line a finished one left. With one device at a time, the list around it
// is shown instead of the devices in flight. No line is ever wider than the terminal, so none
// wraps and the next frame finds the first line where it left it. Events only update what the
// board keeps (lines, ended devices and their counts); frames are drawn at a rate.
class TerminalRenderer final : public Renderer {
public:
    TerminalRenderer(std::FILE* out, int columns, int rows, const OutputLooks& looks)
        : m_out(out), m_looks(looks) {
        SetSize(columns, rows);
    }

    void Begin(const RunView& board) override { Draw(board, std::chrono::milliseconds(0)); }

    void OnEvents(const std::vector<ViewChange>& events, const RunView& board,
                  std::chrono::milliseconds elapsed) override {
        for (const auto& event : events) {
            if (event.kind == ViewChange::Kind::DeviceTaken) {
                m_current = event.row;
                TakeLine(event.row);
            } else if (event.kind == ViewChange::Kind::DeviceDone) {
                FreeLine(event.row);
                if (const auto at =
                        UnsuccessfulIndex(event.State().outcome.value_or(Outcome::Interrupted))) {
                    m_ended.push_back(event.row);
                    ++m_endedCounts[*at];
                }
            }
        }
        DrawWhenDue(board, elapsed);
    }

    // Draws what the last events left undrawn, and moves the clocks on screen.
    void Tick(const RunView& board, std::chrono::milliseconds elapsed) override {
        DrawWhenDue(board, elapsed);
    }

    void Resize(int columns, int rows, const RunView& board,
                std::chrono::milliseconds elapsed) override {
        const std::size_t narrower = static_cast<std::size_t>(std::max(columns, kFewestColumns));
        if (narrower < m_columns) {
            // A terminal that reflows its lines (most do) has broken each line wider than the
            // new width into several: the frame to go back over is that much taller now.
            m_drawnRows = 0;
            for (const std::size_t width : m_drawnWidths) {
                m_drawnRows +=
                    static_cast<int>(std::max<std::size_t>((width + narrower - 1) / narrower, 1));
            }
        }
        SetSize(columns, rows);
        Draw(board, elapsed);
    }

    std::chrono::milliseconds TickInterval() const override { return kFrameInterval; }

    void Finish(const RunView& board, std::chrono::milliseconds elapsed, int interruptSignal,
                int /*exitStatus*/) override {
        Draw(board, elapsed);
        WriteSummary(m_out, board, elapsed, interruptSignal, Cells(), m_looks);
    }

private:
    static std::optional<std::size_t> UnsuccessfulIndex(Outcome outcome) {
        const auto at = std::find(kUnsuccessful.begin(), kUnsuccessful.end(), outcome);
        return at != kUnsuccessful.end() && !IsSuccess(outcome)
                   ? std::optional(static_cast<std::size_t>(at - kUnsuccessful.begin()))
                   : std::nullopt;
    }

    void DrawWhenDue(const RunView& board, std::chrono::milliseconds elapsed) {
        if (!m_drawnAt || elapsed - *m_drawnAt >= kFrameInterval || elapsed < *m_drawnAt) {
            Draw(board, elapsed);
        }
    }

    void SetSize(int columns, int rows) {
        m_columns = static_cast<std::size_t>(std::max(columns, kFewestColumns));
        m_rows = std::max(rows, kFewestRows);
    }

    // Cells a line may take: one fewer than the width, so that a terminal that wraps at once
    // on the last column never does.
    std::size_t Cells() const { return m_columns - 1; }

    void TakeLine(int row) {
        if (std::find(m_lines.begin(), m_lines.end(), row) != m_lines.end()) {
            return;
        }
        const auto free = std::find(m_lines.begin(), m_lines.end(), -1);
        if (free != m_lines.end()) {
            *free = row;
        } else {
            m_lines.push_back(row);
        }
        m_severalInFlight =
            m_severalInFlight ||
            std::count_if(m_lines.begin(), m_lines.end(), [](int taken) { return taken >= 0; }) > 1;
    }

    void FreeLine(int row) {
        std::replace(m_lines.begin(), m_lines.end(), row, -1);
        while (!m_lines.empty() && m_lines.back() < 0) {
            m_lines.pop_back();
        }
    }

    // Address, description and what follows them, in columns that fit the width: the
    // description narrows and then goes before the progress text does.
    StyledLine DeviceLine(const RunView& board, int row, std::chrono::milliseconds elapsed,
                          bool ended) const {
        const ShownDevice& shown = board.Shown(row);
        const DeviceState* device = board.State(row);
        const Outcome outcome = board.OutcomeOf(row);
        const std::size_t cells = Cells();
        const std::size_t rest = cells > 16 ? cells - 16 : 0;
        std::size_t description = rest >= 46 ? std::min<std::size_t>(20, rest - 34) : 0;
        std::string outcomeText;
        if (ended) {
            outcomeText = OutcomeWords(outcome);
            if (const std::string reason = device ? board.Reason(*device) : std::string();
                !reason.empty()) {
                outcomeText += ": " + reason;
            }
            // The reason matters more than the description.
            if (description + 1 + DisplayWidth(outcomeText) > rest) {
                description = 0;
            }
        }
        const std::size_t after = rest - (description > 0 ? description + 1 : 0);
        const std::size_t progress =
            after <= 33 ? after : std::clamp<std::size_t>(after - 15, 33, 60);

        StyledLine line;
        line.AddFitted(shown.address, 15).Add(" ");
        if (description > 0) {
            line.AddFitted(shown.description, description).Add(" ");
        }
        // A device not taken up yet has no versions and no stage to show.
        const std::string oldVersion =
            device ? board.VersionText(*device, VersionSlot::Old) : std::string();
        const std::string newVersion =
            device ? board.VersionText(*device, VersionSlot::New) : std::string();
        std::string versions;
        if (!oldVersion.empty() || !newVersion.empty()) {
            versions = (oldVersion.empty() ? "-" : oldVersion) + " -> " +
                       (newVersion.empty() ? "-" : newVersion);
        }
        const Tone tone = device && device->outcome ? ToneOf(outcome) : Tone::Plain;
        if (ended) {
            // The outcome and its reason take what they need; the versions follow.
            line.Add(outcomeText, tone);
            // Versions only whole: a cut one would read as another version.
            if (!versions.empty() && line.Width() + 2 + DisplayWidth(versions) <= cells) {
                line.Add("  " + versions);
            }
            return line;
        }
        // The run's clock started with the command's, so its elapsed time serves for both.
        const std::string progressText = device ? board.ProgressText(*device, elapsed) : "";
        line.AddFitted(progressText, progress, tone).Add(" ").Add(versions);
        return line;
    }

    // The devices that ended without success out of a part of the list in view: the newest
    // few, and how many there are in all, by outcome.
    struct EndedOutside {
        std::vector<int> newest;
        int count = 0;
        std::array<int, kUnsuccessful.size()> byOutcome{};
    };

    // The ended devices not among the rows [first, end), the newest `most` of them named:
    // worked out from the counts kept as devices end, so it costs the same at any fleet size.
    EndedOutside EndedNotIn(const RunView& board, int first, int end, int most) const {
        EndedOutside outside;
        outside.count = static_cast<int>(m_ended.size());
        outside.byOutcome = m_endedCounts;
        for (int row = first; row < end; ++row) {
            const DeviceState* device = board.State(row);
            const bool finished = device != nullptr && device->outcome.has_value();
            if (const auto at = UnsuccessfulIndex(board.OutcomeOf(row)); at && finished) {
                --outside.count;
                --outside.byOutcome[*at];
            }
        }
        for (auto it = m_ended.rbegin();
             it != m_ended.rend() && static_cast<int>(outside.newest.size()) < most; ++it) {
            if (*it < first || *it >= end) {
                outside.newest.push_back(*it);
            }
        }
        return outside;
    }

    // Those devices in at most `room` lines, newest first; the last line counts those left out.
    void AddEnded(const RunView& board, const EndedOutside& ended, int room,
                  std::vector<StyledLine>& lines, std::chrono::milliseconds elapsed) const {
        const int count = ended.count;
        const int shown =
            std::min(count <= room ? count : room - 1, static_cast<int>(ended.newest.size()));
        std::array<int, kUnsuccessful.size()> left = ended.byOutcome;
        for (int i = 0; i < shown; ++i) {
            const int row = ended.newest[i];
            lines.push_back(DeviceLine(board, row, elapsed, true));
            if (const auto at = UnsuccessfulIndex(board.OutcomeOf(row))) {
                --left[*at];
            }
        }
        if (shown >= count || room <= 0) {
            return;
        }
        StyledLine more;
        more.Add("... and " + std::to_string(count - shown) + " more:");
        const char* separator = " ";
        for (std::size_t i = 0; i < kUnsuccessful.size(); ++i) {
            if (left[i] > 0) {
                more.Add(separator).Add(
                    std::to_string(left[i]) + " " + OutcomeWords(kUnsuccessful[i]),
                    ToneOf(kUnsuccessful[i]));
                separator = ", ";
            }
        }
        lines.push_back(std::move(more));
    }

    void Draw(const RunView& board, std::chrono::milliseconds elapsed) {
        const int room = m_rows - 2;  // the total line and the cursor's line below it
        std::vector<StyledLine> lines;
        std::string shownNote;
        if (board.Rows() <= room) {
            for (int row = 0; row < board.Rows(); ++row) {
                lines.push_back(DeviceLine(board, row, elapsed, false));
            }
        } else if (m_severalInFlight) {
            shownNote = InFlightLines(board, elapsed, room, lines);
        } else {
            shownNote = LinesAroundCurrent(board, elapsed, room, lines);
        }
        lines.push_back(TotalLine(board.Counts(), elapsed, shownNote,
                                  board.RolloutNote(std::chrono::system_clock::now())));
        WriteFrame(lines, elapsed);
    }

    // The devices that ended without success out of view, then the lines of the devices in
    // flight; what the total line adds about them.
    std::string InFlightLines(const RunView& board, std::chrono::milliseconds elapsed, int room,
                              std::vector<StyledLine>& lines) {
        if (board.Counts().Of(Outcome::NotStarted) == 0) {
            // No device is left to take a free line: the lines close up.
            m_lines.erase(std::remove(m_lines.begin(), m_lines.end(), -1), m_lines.end());
        }
        const int flying = std::min(static_cast<int>(m_lines.size()), room);
        AddEnded(board, EndedNotIn(board, 0, 0, room - flying), room - flying, lines, elapsed);
        for (int i = 0; i < flying; ++i) {
            const int row = m_lines[static_cast<std::size_t>(i)];
            lines.push_back(row < 0 ? StyledLine() : DeviceLine(board, row, elapsed, false));
        }
        if (flying == static_cast<int>(m_lines.size())) {
            return "(in flight shown)";
        }
        // Built in steps: GCC 12 at -O3 takes "(" + to_string(...) for an overlapping copy.
        std::string note = "(";
        note += std::to_string(flying);
        note += " in flight shown)";
        return note;
    }

    // The list around the current device, and above it the devices that ended without success
    // out of its sight, as many as leave it one line at least; what the total line adds.
    std::string LinesAroundCurrent(const RunView& board, std::chrono::milliseconds elapsed,
                                   int room, std::vector<StyledLine>& lines) {
        const int count = board.Rows();
        auto firstOf = [&](int size) {
            return std::clamp(m_current - size / 2, 0, std::max(count - size, 0));
        };
        const int least = room - std::min(static_cast<int>(m_ended.size()), room - 1);
        const int leastFirst = firstOf(least);
        const int endedRoom =
            std::min(EndedNotIn(board, leastFirst, leastFirst + least, 0).count, room - least);
        const int size = room - endedRoom;
        const int first = firstOf(size);
        AddEnded(board, EndedNotIn(board, first, first + size, endedRoom), endedRoom, lines,
                 elapsed);
        for (int row = first; row < first + size; ++row) {
            lines.push_back(DeviceLine(board, row, elapsed, false));
        }
        return "(rows " + std::to_string(first + 1) + "-" + std::to_string(first + size) +
               " shown)";
    }

    // The total line, with the note of what is shown and then the wave under way and the time
    // left in the window, each where it fits.
    StyledLine TotalLine(const RunCounts& counts, std::chrono::milliseconds elapsed,
                         const std::string& shownNote, const std::string& rolloutNote) const {
        const int inFlight = counts.Of(Outcome::Interrupted);
        const int finished = counts.devices - inFlight - counts.Of(Outcome::NotStarted);
        const int failed = counts.Of(Outcome::Failed) + counts.Of(Outcome::NotVerified);
        // On a narrow terminal the line says the same in fewer words.
        auto totalLine = [&](bool brief) {
            StyledLine total;
            total.Add((brief ? "done " : "devices done ") + std::to_string(finished) + "/" +
                      std::to_string(counts.devices));
            if (inFlight > 1) {
                total.Add(", in flight " + std::to_string(inFlight));
            }
            total.Add(", ").Add("failed " + std::to_string(failed),
                                failed > 0 ? Tone::Failure : Tone::Plain);
            total.Add((brief ? ", " : ", elapsed ") + FormatSeconds(elapsed));
            return total;
        };
        StyledLine total = totalLine(false);
        if (total.Width() > Cells()) {
            total = totalLine(true);
        }
        if (!shownNote.empty() && total.Width() + 1 + shownNote.size() <= Cells()) {
            total.Add(" " + shownNote);
        }
        // The wave under way and the time left in the window, where they fit.
        if (!rolloutNote.empty() && total.Width() + 2 + DisplayWidth(rolloutNote) <= Cells()) {
            total.Add(", " + rolloutNote);
        }
        return total;
    }

    // Draws the frame over the last one, in one write.
    void WriteFrame(const std::vector<StyledLine>& lines, std::chrono::milliseconds elapsed) {
        std::string frame;
        if (m_drawnRows > 0) {
            frame += "\x1b[" + std::to_string(m_drawnRows) + "A";
        }
        m_drawnWidths.clear();
        for (const StyledLine& line : lines) {
            // Cut in display cells: a wrapped line would throw the next frame's cursor off.
            const std::string text = line.Text(Cells(), m_looks.colour);
            frame += "\r\x1b[2K" + text + "\n";
            m_drawnWidths.push_back(std::min(line.Width(), Cells()));
        }
        // Whatever a taller frame left below is cleared.
        frame += "\x1b[J";
        m_drawnRows = static_cast<int>(lines.size());
        m_drawnAt = elapsed;
        std::fputs(frame.c_str(), m_out);
        std::fflush(m_out);
    }

    std::FILE* m_out;
    OutputLooks m_looks;
    std::size_t m_columns = 0;
    int m_rows = 0;
    int m_current = 0;
    // The rows of the devices in flight by the line each holds; -1 for a line left free.
    std::vector<int> m_lines;
    bool m_severalInFlight = false;
    std::vector<int> m_ended;  // rows that ended without success, in the order they ended
    std::array<int, kUnsuccessful.size()> m_endedCounts{};  // those rows by outcome
    int m_drawnRows = 0;                                    // how far up the last frame begins
    std::optional<std::chrono::milliseconds> m_drawnAt;     // when the last frame was drawn
    std::vector<std::size_t> m_drawnWidths;
};

}  // namespace

std::unique_ptr<Renderer> MakeTerminalRenderer(std::FILE* out, int columns, int rows,
                                               const OutputLooks& looks) {
    return std::make_unique<TerminalRenderer>(out, columns, rows, looks);
}

}  // namespace plinvar
