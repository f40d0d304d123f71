#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "cli/CampaignReport.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/DeviceBoard.h"
#include "cli/DeviceInput.h"
#include "cli/Renderer.h"
#include "cli/RunWake.h"
#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "devices/SharedPath.h"
#include "platform/EchoSocket.h"
#include "platform/Interrupt.h"
#include "platform/UniqueFd.h"
#include "run/Clock.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"
#include "transfer/FirmwareImage.h"
#include "transfer/ImageDigest.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

namespace {

using WallClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stopped run's threads end within a moment (every wait honours the stop signal); if one
// does not, the program still ends promptly rather than hang on it.
constexpr milliseconds kWindDown{3000};

// Why the image cannot be sent, or none. The run would fail every device on it, so it is
// refused before any device is touched.
std::optional<std::string> FirmwareProblem(const std::string& path,
                                           const TransferOptions& transfer) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0) {
        return std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return "is a directory";
    }
    if (!S_ISREG(status.st_mode)) {
        return "not a regular file";
    }
    char byte = 0;
    if (status.st_size > 0 && ::read(file.Get(), &byte, 1) < 0) {
        return std::strerror(errno);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    if (const auto problem = CheckImageSize(size)) {
        const std::string limit = *problem == ImageProblem::TooLarge
                                      ? "at most " + std::to_string(kLargestImage)
                                      : "at least " + std::to_string(kSmallestImage);
        return (size == 0 ? std::string("empty") : std::to_string(size) + " bytes") +
               "; a firmware image has " + limit + " bytes";
    }
    // Blocks smaller than 512 bytes lower the limit: block numbers stay within 32,767.
    if (CheckUpload(size, "admin_", transfer) == UploadResult::ImageTooLarge) {
        const std::size_t block = static_cast<std::size_t>(transfer.blockSize.value_or(512));
        return std::to_string(size) + " bytes; with --blksize " + std::to_string(block) +
               " a firmware image has at most " + std::to_string(32767 * block - 1) + " bytes";
    }
    return std::nullopt;
}

// Copies the listed devices whose address is among `addresses` into `selected`, in list
// order; tells `err` how many addresses of the report the list lacks (their credentials are
// only in a list).
void SelectDevices(const DeviceTable& listed, const std::unordered_set<std::string>& addresses,
                   DeviceTable& selected, std::FILE* err) {
    std::unordered_set<std::string> found;
    for (int row = 0; row < listed.GetDeviceCount(); ++row) {
        const std::string address = listed.GetCellText(row, COLUMN_ADDRESS);
        if (addresses.count(address) == 0) {
            continue;
        }
        found.insert(address);
        const int added = selected.InsertDevice(selected.GetDeviceCount(), address);
        selected.SetCellText(added, COLUMN_DESCRIPTION,
                             listed.GetCellText(row, COLUMN_DESCRIPTION));
    }
    if (found.size() < addresses.size()) {
        const std::size_t missing = addresses.size() - found.size();
        std::fprintf(err,
                     "plinvar-cli: %zu %s to retry %s not in the device list and %s left out\n",
                     missing, missing == 1 ? "device" : "devices", missing == 1 ? "is" : "are",
                     missing == 1 ? "is" : "are");
    }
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
    DeviceTable listed;
    AccessTable access;
    CredentialMask shown;
    if (!LoadDevicesForCommand(options.devicesPath, options.devicesName, listed, access, shown,
                               console.err)) {
        return kExitUsage;
    }
    DeviceTable retried;
    if (!options.retryReportPath.empty()) {
        const auto addresses = AddressesToRetry(options.retryReportPath, console.err);
        if (!addresses) {
            return kExitUsage;
        }
        SelectDevices(listed, *addresses, retried, console.err);
        if (retried.GetDeviceCount() == 0) {
            std::fprintf(console.out,
                         "Nothing to retry: no device of the list is left to do in %s\n",
                         CleanOwnField(options.retryReportPath).c_str());
            return 0;
        }
    }
    const DeviceTable& table = options.retryReportPath.empty() ? listed : retried;
    if (const auto problem =
            FirmwareProblem(options.firmwarePath, options.network.upload.options)) {
        std::fprintf(console.err, "plinvar-cli: cannot use the firmware image %s: %s\n",
                     CleanOwnField(options.firmwarePath).c_str(), problem->c_str());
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
    std::optional<CampaignReport> report;
    if (!options.reportPath.empty()) {
        const LoadedImage image = ReadFirmwareImage(options.firmwarePath);
        report.emplace(options.reportPath, image.bytes ? Sha256Hex(*image.bytes) : std::string());
        // A report that cannot be kept is found out before any device is touched.
        if (!report->Write(board, console.err)) {
            return kExitUsage;
        }
    }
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
    if (run->Start(options.policy)) {
        std::fprintf(console.err, "plinvar-cli: the run could not start\n");
        return kExitUsage;
    }

    bool ended = false;
    auto drain = [&] {
        wake.Clear();
        bool deviceDone = false;
        for (const RunEvent& event : run->TakeEvents()) {
            const auto events = board.Apply(event);
            for (const auto& happened : events) {
                ended = ended || happened.kind == BoardEvent::Kind::RunEnded;
                deviceDone = deviceDone || happened.kind == BoardEvent::Kind::DeviceDone;
            }
            renderer->OnEvents(events, board, elapsed());
        }
        // Devices that ended together are written in one go.
        if (deviceDone && report) {
            report->Write(board, console.err);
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
    if (report) {
        report->Write(board, console.err);  // devices left in flight, and not started
    }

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
