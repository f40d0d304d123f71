#include <chrono>
#include <csignal>
#include <cstdio>

#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/DisplayWidth.h"
#include "cli/JsonLine.h"
#include "cli/Renderer.h"
#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "platform/Interrupt.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/UpgradeWorker.h"

namespace plinvar {

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt) {
    DeviceTable table;
    AccessTable access;
    ShownText shown;
    if (!LoadDevicesForCommand(options.devicesPath, options.devicesName, table, access, shown,
                               console.err)) {
        return kExitUsage;
    }
    const bool json = options.output == OutputMode::Json;
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&started] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    };

    int read = 0;
    int unread = 0;
    const int count = table.GetDeviceCount();
    for (int row = 0; row < count && !interrupt.Raised(); ++row) {
        const std::string address = table.GetCellText(row, COLUMN_ADDRESS);
        const DeviceCredentials credentials = LookUpCredentials(access, address);
        auto version = QueryFirmwareVersion(address, credentials.community, options.network.query,
                                            &interrupt.Signal());
        if (interrupt.Raised()) {
            break;
        }
        if (version) {
            version = shown.Clean(TrimLineFeeds(*version));
            ++read;
        } else {
            ++unread;
        }
        const std::string shownAddress = CleanOwnField(address);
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
            const std::string description =
                FitToWidth(CleanOwnField(table.GetCellText(row, COLUMN_DESCRIPTION)), 30);
            std::fprintf(console.out, "%-15s %s %s\n", shownAddress.c_str(), description.c_str(),
                         version ? version->c_str() : "N/A (no answer)");
        }
        std::fflush(console.out);
    }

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
