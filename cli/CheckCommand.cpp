#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/DisplayWidth.h"
#include "cli/JsonLine.h"
#include "cli/Renderer.h"
#include "platform/Interrupt.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/RunOnThreads.h"
#include "run/UpgradeWorker.h"

namespace plinvar {

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt) {
    CredentialMask shown;
    const std::optional<std::vector<Device>> devices = LoadDevicesForCommand(
        options.devicesPath, options.devicesText, options.devicesName, shown, console.err);
    if (!devices) {
        return kExitUsage;
    }
    const bool json = options.output == OutputMode::Json;
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&started] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    };

    int read = 0;    // guarded by outputMutex
    int unread = 0;  // guarded by outputMutex
    std::mutex outputMutex;
    const int count = static_cast<int>(devices->size());
    std::atomic<int> nextRow{0};
    // Each lane reads one device after another; a line is printed as its answer comes.
    auto lane = [&] {
        for (int row = nextRow++; row < count && !interrupt.Raised(); row = nextRow++) {
            const Device& device = (*devices)[static_cast<std::size_t>(row)];
            auto version = QueryFirmwareVersion(device.address, device.credentials.community,
                                                options.network.query, &interrupt.Signal());
            if (interrupt.Raised()) {
                return;
            }
            if (version) {
                version = shown.Clean(TrimLineFeeds(*version));
            }
            const std::string shownAddress = CleanOwnField(device.address.text);
            std::lock_guard lock(outputMutex);
            ++(version ? read : unread);
            if (json) {
                JsonLine line;
                line.Add("event", "version")
                    .Add("t_ms", elapsedMs())
                    .Add("row", row)
                    .Add("address", shownAddress)
                    .Add("which", "current")
                    .Add("version", version);
                std::fprintf(console.out, "%s\n", line.Text().c_str());
            } else {
                const std::string description = FitToWidth(CleanOwnField(device.description), 30);
                std::fprintf(console.out, "%-15s %s %s\n", shownAddress.c_str(),
                             description.c_str(), version ? version->c_str() : "N/A (no answer)");
            }
            std::fflush(console.out);
        }
    };
    RunOnThreads(std::min(options.policy.parallel, count), lane);

    const int signal = interrupt.Raised() ? interrupt.SignalNumber() : 0;
    const int status = signal != 0 ? 128 + signal : (unread == 0 ? 0 : 1);
    if (json) {
        JsonLine line;
        line.Add("event", "end")
            .Add("t_ms", elapsedMs())
            .Add("devices", count)
            .Add("read", read)
            .Add("unread", unread)
            .Add("interrupted", signal != 0)
            .Add("exit_status", status);
        std::fprintf(console.out, "%s\n", line.Text().c_str());
    } else {
        std::fprintf(console.out, "%d %s: %d %s read, %d without answer%s\n", count,
                     count == 1 ? "device" : "devices", read, read == 1 ? "version" : "versions",
                     unread, signal == SIGINT ? " (interrupted)" : "");
    }
    std::fflush(console.out);
    return status;
}

}  // namespace plinvar
