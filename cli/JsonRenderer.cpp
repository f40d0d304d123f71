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

    void OnEvents(const std::vector<ViewChange>& events, const RunView& /*board*/,
                  std::chrono::milliseconds elapsed) override {
        for (const auto& event : events) {
            if (event.kind == ViewChange::Kind::Rollout) {
                PrintRollout(event.news, elapsed);
                continue;
            }
            if (event.row < 0) {
                continue;
            }
            const DeviceView& device = event.device;
            JsonLine line;
            switch (event.kind) {
                case ViewChange::Kind::DeviceTaken:
                    Start(line, "device", elapsed, event.row, device)
                        .Add("description", device.description);
                    if (device.wave > 0) {
                        line.Add("wave", device.wave);
                    }
                    break;
                case ViewChange::Kind::VersionRead:
                    Start(line, "version", elapsed, event.row, device)
                        .Add("which", event.newVersion ? "new" : "old")
                        .Add("version", event.newVersion ? device.newVersion : device.oldVersion);
                    if (!event.newVersion && device.model) {
                        line.Add("model", device.model);
                    }
                    break;
                case ViewChange::Kind::UploadPercent:
                    Start(line, "upload", elapsed, event.row, device)
                        .Add("percent", device.percent);
                    break;
                case ViewChange::Kind::StageChanged:
                    Start(line, "stage", elapsed, event.row, device)
                        .Add("stage", device.stage ? StageName(*device.stage, device.endedAs) : "");
                    break;
                case ViewChange::Kind::Waiting:
                    Start(line, "waiting", elapsed, event.row, device)
                        .Add("stage", device.stage ? StageName(*device.stage, device.endedAs) : "")
                        .Add("elapsed_ms", static_cast<std::int64_t>(device.waited.count()))
                        .Add("attempts", device.waitAttempts);
                    break;
                case ViewChange::Kind::DeviceDone:
                    Start(line, "done", elapsed, event.row, device)
                        .Add("description", device.description)
                        .Add("outcome", OutcomeWords(device.outcome))
                        .Add("outcome_code", FactsOf(device.outcome).code)
                        .Add("old", device.oldVersion)
                        .Add("new", device.newVersion)
                        .Add("failure",
                             (device.outcome == Outcome::Failed ||
                              device.outcome == Outcome::NotVerified) &&
                                     device.failure
                                 ? std::optional<std::string>(FailureName(*device.failure))
                                 : std::nullopt)
                        .Add("reason", device.reason)
                        .Add("model", device.model)
                        .Add("image",
                             device.image.empty() ? std::nullopt : std::optional(device.image));
                    if (device.wave > 0) {
                        line.Add("wave", device.wave);
                    }
                    break;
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
        auto start = [&](const char* name) -> JsonLine& {
            return line.Add("event", name).Add("t_ms", static_cast<std::int64_t>(elapsed.count()));
        };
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
            return;
        }
        Print(line);
    }

    static JsonLine& Start(JsonLine& line, const char* name, std::chrono::milliseconds elapsed,
                           int row, const DeviceView& device) {
        return line.Add("event", name)
            .Add("t_ms", static_cast<std::int64_t>(elapsed.count()))
            .Add("row", row)
            .Add("address", device.address);
    }

    void Print(const JsonLine& line) {
        std::fputs(line.Text().c_str(), m_out);
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }

    std::FILE* m_out;
};

}  // namespace

std::unique_ptr<Renderer> MakeJsonRenderer(std::FILE* out) {
    return std::make_unique<JsonRenderer>(out);
}

}  // namespace plinvar
