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
        for (const auto& event : events) {
            if (event.kind == ViewChange::Kind::Rollout) {
                std::fprintf(m_out, "%8s  %s\n", FormatSeconds(elapsed).c_str(),
                             RunView::RolloutWords(event.news).c_str());
                continue;
            }
            if (event.row < 0) {
                continue;
            }
            const DeviceView& device = event.device;
            std::string text;
            switch (event.kind) {
                case ViewChange::Kind::DeviceTaken:
                    text = "taken up";
                    if (!device.description.empty()) {
                        text += " (" + device.description + ")";
                    }
                    break;
                case ViewChange::Kind::VersionRead:
                    text = (event.newVersion ? "new version " : "old version ") +
                           RunView::VersionText(
                               true, event.newVersion ? device.newVersion : device.oldVersion);
                    break;
                case ViewChange::Kind::StageChanged:
                    text = board.StageLine(device);
                    if (text.empty()) {
                        continue;
                    }
                    break;
                case ViewChange::Kind::Waiting:
                    text = board.StageLine(device) + " " + WaitedText(device.waited);
                    break;
                case ViewChange::Kind::DeviceDone: {
                    StyledLine done;
                    done.Add("done: ").Add(OutcomeWords(device.outcome), ToneOf(device.outcome));
                    if (!device.reason.empty()) {
                        done.Add(": " + device.reason);
                    }
                    text = done.Text(0, m_looks.colour);
                    break;
                }
                case ViewChange::Kind::UploadPercent:
                case ViewChange::Kind::RunEnded:
                case ViewChange::Kind::Rollout:
                    continue;
            }
            std::fprintf(m_out, "%8s  %s  %s\n", FormatSeconds(elapsed).c_str(),
                         device.address.c_str(), text.c_str());
        }
        std::fflush(m_out);
    }

    void Resize(int columns, int /*rows*/, const RunView& /*board*/,
                std::chrono::milliseconds /*elapsed*/) override {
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
