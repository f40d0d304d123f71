#include <algorithm>

#include "cli/DisplayWidth.h"
#include "cli/Renderer.h"

namespace plinvar {

namespace {

// Live lines on a terminal: one per device and a total line, redrawn in place. With more
// devices than fit, the devices in flight are shown (with one at a time, the lines around it).
class TerminalRenderer final : public Renderer {
public:
    TerminalRenderer(std::FILE* out, int columns, int rows)
        : m_out(out), m_columns(std::max(columns, 20)), m_rows(std::max(rows, 4)) {}

    void Begin(const RunView& board) override { Draw(board, std::chrono::milliseconds(0)); }

    void OnEvents(const std::vector<ViewChange>& events, const RunView& board,
                  std::chrono::milliseconds elapsed) override {
        for (const auto& event : events) {
            if (event.kind == ViewChange::Kind::DeviceTaken) {
                m_current = event.row;
            }
        }
        Draw(board, elapsed);
    }

    void Tick(const RunView& board, std::chrono::milliseconds elapsed) override {
        Draw(board, elapsed);
    }

    std::chrono::milliseconds TickInterval() const override {
        return std::chrono::milliseconds(250);
    }

    void Finish(const RunView& board, std::chrono::milliseconds elapsed, int interruptSignal,
                int /*exitStatus*/) override {
        Draw(board, elapsed);
        WriteSummary(m_out, board, elapsed, interruptSignal);
    }

private:
    std::string DeviceLine(const RunView& board, const DeviceView& device,
                           std::chrono::milliseconds elapsed) const {
        // The run's clock started with the command's, so its elapsed time serves for both.
        const std::string progress = board.ProgressText(device, elapsed);
        std::string versions;
        const std::string oldVersion =
            RunView::VersionText(device.oldVersionRead, device.oldVersion);
        const std::string newVersion =
            RunView::VersionText(device.newVersionRead, device.newVersion);
        if (!oldVersion.empty() || !newVersion.empty()) {
            versions = (oldVersion.empty() ? "-" : oldVersion) + " -> " +
                       (newVersion.empty() ? "-" : newVersion);
        }
        return FitToWidth(device.address, 15) + " " + FitToWidth(device.description, 20) + " " +
               FitToWidth(progress, 33) + " " + versions;
    }

    void Draw(const RunView& board, std::chrono::milliseconds elapsed) {
        const auto& devices = board.Devices();
        const int count = static_cast<int>(devices.size());
        const int fit = std::min(count, m_rows - 2);
        const RunCounts counts = board.Counts();
        const int inFlight = counts.Of(Outcome::Interrupted);
        std::vector<int> shown;
        if (fit < count && inFlight > 1) {
            for (int row = 0; row < count && static_cast<int>(shown.size()) < fit; ++row) {
                const DeviceView& device = devices[static_cast<std::size_t>(row)];
                if (device.started && !device.finished) {
                    shown.push_back(row);
                }
            }
        } else {
            const int first = std::clamp(m_current - fit / 2, 0, std::max(count - fit, 0));
            for (int row = first; row < first + fit; ++row) {
                shown.push_back(row);
            }
        }

        std::string frame;
        if (m_drawn > 0) {
            frame += "\x1b[" + std::to_string(m_drawn) + "A";
        }
        int lines = 0;
        auto put = [&](const std::string& text) {
            // Cut in display cells: a wrapped line would throw the next frame's cursor off.
            frame += "\r\x1b[2K" + CutToWidth(text, static_cast<std::size_t>(m_columns - 1)) + "\n";
            ++lines;
        };
        for (const int row : shown) {
            put(DeviceLine(board, devices[static_cast<std::size_t>(row)], elapsed));
        }
        const int finished = counts.devices - inFlight - counts.Of(Outcome::NotStarted);
        std::string total =
            "devices done " + std::to_string(finished) + "/" + std::to_string(counts.devices);
        if (inFlight > 1) {
            total += ", in flight " + std::to_string(inFlight);
        }
        total += ", failed " +
                 std::to_string(counts.Of(Outcome::Failed) + counts.Of(Outcome::NotVerified)) +
                 ", elapsed " + FormatSeconds(elapsed);
        if (fit < count && !shown.empty()) {
            total += inFlight > 1 ? std::string(" (in flight shown)")
                                  : " (rows " + std::to_string(shown.front() + 1) + "-" +
                                        std::to_string(shown.back() + 1) + " shown)";
        }
        put(total);
        // Lines left over from a taller frame are cleared.
        for (int extra = lines; extra < m_drawn; ++extra) {
            frame += "\r\x1b[2K\n";
            ++lines;
        }
        m_drawn = lines;
        std::fputs(frame.c_str(), m_out);
        std::fflush(m_out);
    }

    std::FILE* m_out;
    int m_columns;
    int m_rows;
    int m_current = 0;
    int m_drawn = 0;
};

}  // namespace

std::unique_ptr<Renderer> MakeTerminalRenderer(std::FILE* out, int columns, int rows) {
    return std::make_unique<TerminalRenderer>(out, columns, rows);
}

}  // namespace plinvar
