#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/DeviceBoard.h"
#include "cli/DeviceInput.h"
#include "cli/Interrupt.h"
#include "cli/Renderer.h"
#include "cli/RunWake.h"
#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "devices/SharedPath.h"
#include "platform/EchoSocket.h"
#include "run/Clock.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"

namespace plinvar {

namespace {

using WallClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stopped run's threads end within a moment (every wait honours the stop signal); if one
// does not, the program still ends promptly rather than hang on it.
constexpr milliseconds kWindDown{3000};

// The run would fail every device on an image it cannot read, so it is refused up front.
bool ImageIsReadable(const std::string& path, std::string& why) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        why = "no such file";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        why = "not a regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char byte = 0;
    if (!in || (!in.read(&byte, 1) && !in.eof())) {
        why = "cannot be read";
        return false;
    }
    return true;
}

std::unique_ptr<Renderer> ChooseRenderer(const CliOptions& options, const Console& console) {
    switch (options.output) {
        case OutputMode::Json:
            return MakeJsonRenderer(console.out);
        case OutputMode::Plain:
            return MakePlainRenderer(console.out);
        case OutputMode::Automatic:
            break;
    }
    return console.terminal ? MakeTerminalRenderer(console.out, console.columns, console.rows)
                            : MakePlainRenderer(console.out);
}

// Waits until the run has news, the operator interrupts, or `timeout` runs out.
void WaitForActivity(const RunWake& wake, const Interrupt& interrupt, milliseconds timeout) {
    pollfd fds[2] = {{wake.Descriptor(), POLLIN, 0},
                     {interrupt.Signal().WakeDescriptor(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(timeout.count()));
}

}  // namespace

int RunUpgradeCommand(const CliOptions& options, const Console& console,
                      const Interrupt& interrupt) {
    if (options.firmwarePath.empty()) {
        std::fprintf(console.err, "plinvar-cli: %s (give the image with --firmware IMAGE)\n",
                     kMessageNoFirmware);
        return kExitUsage;
    }
    DeviceTable table;
    AccessTable access;
    ShownText shown;
    if (!LoadDevicesForCommand(options.devicesPath, table, access, shown, console.err)) {
        return kExitUsage;
    }
    std::string why;
    if (!ImageIsReadable(options.firmwarePath, why)) {
        std::fprintf(console.err, "plinvar-cli: %s: %s: %s\n", kMessageNoFirmware,
                     options.firmwarePath.c_str(), why.c_str());
        return kExitUsage;
    }
    if (FindEchoSocketKind() == EchoSocketKind::None) {
        std::fprintf(console.err,
                     "plinvar-cli: ICMP echo is not allowed here (run as root, or open "
                     "net.ipv4.ping_group_range); each device's restart wait is a fixed %lld s\n",
                     static_cast<long long>(options.timing.fixedRestartPauses *
                                            options.timing.fixedRestartPause.count() / 1000));
    }

    SharedPath firmware;
    firmware.Set(options.firmwarePath);
    DeviceBoard board(table, shown);
    const std::unique_ptr<Renderer> renderer = ChooseRenderer(options, console);
    RunWake wake;
    SystemClock clock;

    const auto started = WallClock::now();
    auto elapsed = [&started] {
        return std::chrono::duration_cast<milliseconds>(WallClock::now() - started);
    };
    const milliseconds tick = renderer->TickInterval();

    auto run = std::make_unique<UpgradeRun>(RunEnvironment{table, access, firmware, wake, clock,
                                                           MakeNetworkServices(options.network),
                                                           options.timing});
    renderer->Begin(board);
    // The list has rows and the path is set, both checked above.
    if (run->Start()) {
        std::fprintf(console.err, "plinvar-cli: the run could not start\n");
        return kExitUsage;
    }

    bool ended = false;
    auto drain = [&] {
        wake.Clear();
        for (const RunEvent& event : run->TakeEvents()) {
            const auto events = board.Apply(event);
            for (const auto& happened : events) {
                ended = ended || happened.kind == BoardEvent::Kind::RunEnded;
            }
            renderer->OnEvents(events, board, elapsed());
        }
    };
    while (!ended && !interrupt.Raised()) {
        drain();
        if (ended) {
            break;
        }
        const auto before = WallClock::now();
        WaitForActivity(wake, interrupt, tick.count() > 0 ? tick : milliseconds(1000));
        if (tick.count() > 0 && WallClock::now() - before >= tick) {
            renderer->Tick(board, elapsed());
        }
    }
    if (interrupt.Raised()) {
        // As the Stop button: nothing changes on the stopped run's account from here on, so
        // what was queued before is the whole story.
        run->Stop();
    }
    drain();

    const int signal = ended ? 0 : interrupt.SignalNumber();
    const int status = ExitStatusFor(board.Counts(), signal);
    renderer->Finish(board, elapsed(), signal, status);
    if (!run->WaitForThreads(kWindDown)) {
        std::fprintf(console.err, "plinvar-cli: the stopped run did not wind down in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    run.reset();
    return status;
}

}  // namespace plinvar
