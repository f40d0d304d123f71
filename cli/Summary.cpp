#include <algorithm>
#include <csignal>
#include <string>

#include "cli/DisplayWidth.h"
#include "cli/Renderer.h"

namespace plinvar {

std::string FormatSeconds(std::chrono::milliseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

void WriteSummary(std::FILE* out, const RunView& board, std::chrono::milliseconds elapsed,
                  int interruptSignal) {
    std::size_t addressWidth = 10;
    std::size_t descriptionWidth = 11;
    for (const auto& device : board.Devices()) {
        addressWidth = std::max(addressWidth, DisplayWidth(device.address));
        descriptionWidth =
            std::min<std::size_t>(std::max(descriptionWidth, DisplayWidth(device.description)), 30);
    }
    std::fprintf(out, "\nSummary\n");
    std::fprintf(out, "  %-*s  %-*s  %-12s %-12s %s\n", static_cast<int>(addressWidth),
                 "IP address", static_cast<int>(descriptionWidth), "Description", "Old", "New",
                 "Outcome");
    for (const auto& device : board.Devices()) {
        std::string outcome = OutcomeWords(device.outcome);
        if (!device.reason.empty()) {
            outcome += ": " + device.reason;
        }
        auto version = [](bool read, const std::optional<std::string>& text) {
            return read ? RunView::VersionText(read, text) : std::string("-");
        };
        std::fprintf(out, "  %s  %s  %-12s %-12s %s\n",
                     FitToWidth(device.address, addressWidth).c_str(),
                     FitToWidth(device.description, descriptionWidth).c_str(),
                     version(device.oldVersionRead, device.oldVersion).c_str(),
                     version(device.newVersionRead, device.newVersion).c_str(), outcome.c_str());
    }
    const RunCounts counts = board.Counts();
    std::fprintf(out, "%d %s: %d upgraded, %d unchanged, %d not verified, %d failed",
                 counts.devices, counts.devices == 1 ? "device" : "devices",
                 counts.Of(Outcome::Upgraded), counts.Of(Outcome::Unchanged),
                 counts.Of(Outcome::NotVerified), counts.Of(Outcome::Failed));
    if (const int current = counts.Of(Outcome::AlreadyCurrent); current > 0) {
        std::fprintf(out, ", %d already current", current);
    }
    if (const int uploaded = counts.Of(Outcome::InterruptedAfterUpload); uploaded > 0) {
        std::fprintf(out, ", %d interrupted after upload (verify them)", uploaded);
    }
    if (const int notDone = counts.Of(Outcome::Interrupted); notDone > 0) {
        std::fprintf(out, ", %d not done", notDone);
    }
    if (const int notStarted = counts.Of(Outcome::NotStarted); notStarted > 0) {
        std::fprintf(out, ", %d not started", notStarted);
    }
    std::fprintf(out, " in %s", FormatSeconds(elapsed).c_str());
    if (const auto cap = board.FailureCap()) {
        const int failed = counts.EndedWithoutSuccess();
        std::fprintf(out, "; stopped taking up devices: %d %s failed, --max-failures %d", failed,
                     failed == 1 ? "device" : "devices", *cap);
    }
    if (interruptSignal == SIGINT) {
        std::fprintf(out, " (interrupted)");
    } else if (interruptSignal != 0) {
        std::fprintf(out, " (stopped by signal %d)", interruptSignal);
    }
    std::fprintf(out, "\n");
    std::fflush(out);
}

}  // namespace plinvar
