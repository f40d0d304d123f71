#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "cli/CampaignReport.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/Renderer.h"
#include "cli/RunEventPipe.h"
#include "cli/RunView.h"
#include "platform/EchoSocket.h"
#include "platform/Interrupt.h"
#include "platform/SameFile.h"
#include "report/RunHistory.h"
#include "run/Clock.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"
#include "transfer/FirmwareImage.h"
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
std::optional<std::string> FirmwareProblem(const FirmwareImage& image,
                                           const TransferOptions& transfer) {
    if (image.problem) {
        return image.error;
    }
    // Blocks smaller than 512 bytes lower the limit: block numbers stay within 32,767.
    const auto refusal = CheckUpload(image.bytes->size(), UploadFileName({}), transfer);
    if (refusal && refusal->result == UploadResult::ImageTooLarge) {
        return std::to_string(image.bytes->size()) + " bytes; with --blksize " +
               std::to_string(transfer.blockSize.value_or(512)) + " a firmware image has at most " +
               std::to_string(refusal->limit) + " bytes";
    }
    return std::nullopt;
}

// The listed devices that the plan retries, in list order. Devices to retry that the list
// lacks cannot be run (their credentials are only in a list): `err` names them, in the
// report's order, and `missing` says there were some.
std::vector<Device> SelectDevices(const std::vector<Device>& listed, const RetryPlan& plan,
                                  std::FILE* err, bool& missing) {
    std::vector<Device> selected;
    std::unordered_set<std::string> found;
    for (const Device& device : listed) {
        if (plan.addresses.count(device.address.text) != 0) {
            selected.push_back(device);
            found.insert(device.address.text);
        }
    }
    std::string names;
    std::size_t count = 0;
    for (const ReportEntry& entry : plan.entries) {
        if (plan.addresses.count(entry.address) != 0 && found.insert(entry.address).second) {
            names += (count++ == 0 ? "" : ", ") + CleanOwnField(entry.address);
        }
    }
    missing = count > 0;
    if (missing) {
        std::fprintf(err, "plinvar-cli: %zu %s to retry %s not in the device list: %s\n", count,
                     count == 1 ? "device" : "devices", count == 1 ? "is" : "are", names.c_str());
    }
    return selected;
}

// The report is kept when a device is taken up, when it has acknowledged its whole image and
// when it ends, so what a crash leaves behind tells which devices may hold the new image.
// Adds the rows of such changes to `rows`.
void RowsWorthWriting(const std::vector<ViewChange>& changes, const RunView& view,
                      std::vector<int>& rows) {
    for (const ViewChange& change : changes) {
        const bool worth =
            change.kind == ViewChange::Kind::DeviceTaken ||
            change.kind == ViewChange::Kind::DeviceDone ||
            (change.kind == ViewChange::Kind::StageChanged && change.row >= 0 &&
             view.Devices()[static_cast<std::size_t>(change.row)].stage == DeviceStage::Restarting);
        if (worth && (rows.empty() || rows.back() != change.row)) {
            rows.push_back(change.row);
        }
    }
}

// Whether the report would be written over one of the run's own inputs; `err` then names it.
// The report is written before the first device, so a report over the image would be sent
// as the firmware. A retry's report may be the report it retries.
bool ReportOverwritesAnInput(const CliOptions& options, std::FILE* err) {
    struct Input {
        const char* what;
        const std::string& path;
        const std::string& name;
    };
    const Input inputs[] = {
        {"the firmware image", options.firmwarePath, options.firmwarePath},
        {"the device list", options.devicesPath, options.devicesName},
    };
    for (const Input& input : inputs) {
        if (IsSameFile(options.reportPath, input.path)) {
            std::fprintf(err, "plinvar-cli: the report %s is %s %s: choose another report file\n",
                         CleanOwnField(options.reportPath).c_str(), input.what,
                         CleanOwnField(input.name).c_str());
            return true;
        }
    }
    return false;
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
void WaitForActivity(const RunEventPipe& wake, const Interrupt& interrupt, milliseconds timeout) {
    pollfd fds[2] = {{wake.Descriptor(), POLLIN, 0},
                     {interrupt.Signal().WakeDescriptor(), POLLIN, 0}};
    ::poll(fds, 2, static_cast<int>(timeout.count()));
}

}  // namespace

int RunUpgradeCommand(const CliOptions& options, const Console& console,
                      const Interrupt& interrupt) {
    if (ReportOverwritesAnInput(options, console.err)) {
        return kExitUsage;
    }
    CredentialMask shown;
    std::optional<std::vector<Device>> devices = LoadDevicesForCommand(
        options.devicesPath, options.devicesText, options.devicesName, shown, console.err);
    if (!devices) {
        return kExitUsage;
    }
    RetryPlan retry;
    bool missingFromList = false;
    if (!options.retryReportPath.empty()) {
        auto plan = ReadRetryPlan(options.retryReportPath, console.err);
        if (!plan) {
            return kExitUsage;
        }
        retry = std::move(*plan);
        devices = SelectDevices(*devices, retry, console.err, missingFromList);
    }
    // Read and hashed once: every device gets these bytes, the report names their digest.
    auto image = std::make_shared<const FirmwareImage>(LoadFirmwareImage(options.firmwarePath));
    if (const auto problem = FirmwareProblem(*image, options.network.upload.options)) {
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

    RunEventPipe wake;
    SystemClock clock;
    auto run = std::make_unique<UpgradeRun>(
        RunEnvironment{wake, clock, MakeNetworkServices(options.network), options.timing});
    RunView board(*devices, shown);
    // Every device of the run is in the report from the start, not started.
    board.BeginRun(run->NextRunId());
    std::optional<CampaignReport> report;
    if (!options.reportPath.empty()) {
        report.emplace(options.reportPath, image->sha256, std::move(retry.entries),
                       std::filesystem::path(options.retryReportPath).filename().string());
        // A report that cannot be kept is found out before any device is touched.
        if (!report->Write(board, console.err)) {
            return kExitUsage;
        }
    }
    if (devices->empty()) {
        std::fprintf(console.out, "Nothing to retry: no device of the list is left to do in %s\n",
                     CleanOwnField(options.retryReportPath).c_str());
        return missingFromList ? 1 : 0;
    }
    const std::unique_ptr<Renderer> renderer = ChooseRenderer(options, console);

    const auto started = WallClock::now();
    auto elapsed = [&started] {
        return std::chrono::duration_cast<milliseconds>(WallClock::now() - started);
    };
    const milliseconds tick = renderer->TickInterval();

    renderer->Begin(board);
    const auto startedAt = std::chrono::system_clock::now();
    // The list has devices and the image is fit, both checked above.
    if (run->Start(*devices, image, options.policy)) {
        std::fprintf(console.err, "plinvar-cli: the run could not start\n");
        return kExitUsage;
    }

    bool ended = false;
    auto drain = [&] {
        wake.Clear();
        for (const RunEvent& event : run->TakeEvents()) {
            const auto events = board.Apply(event);
            for (const auto& happened : events) {
                ended = ended || happened.kind == ViewChange::Kind::RunEnded;
            }
            // The report is kept before the change is shown, so whatever the operator saw
            // is on disk should the program be killed next. A failed write leaves the run
            // going: a device must not be abandoned mid-flash for a file.
            std::vector<int> changedRows;
            RowsWorthWriting(events, board, changedRows);
            if (!changedRows.empty() && report) {
                report->Note(board, changedRows, console.err);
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
    if (report) {
        report->Write(board, console.err);  // devices left in flight, and not started
    }

    const int signal = ended ? 0 : interrupt.SignalNumber();
    int status = board.Ledger().ExitStatus(signal);
    // A campaign whose report is not on disk, or that could not run every device it was to
    // retry, is not done.
    const bool reportLost = report && !report->Failure().empty();
    if (status == 0 && (reportLost || missingFromList)) {
        status = 1;
    }
    // Devices left untaken because the cap was reached: the summary says why.
    const RunCounts counts = board.Counts();
    if (const auto cap = options.policy.maxFailures; cap && !signal &&
                                                     counts.Of(Outcome::NotStarted) > 0 &&
                                                     counts.EndedWithoutSuccess() >= *cap) {
        board.NoteFailureCap(*cap);
    }
    renderer->Finish(board, elapsed(), signal, status);
    if (options.keepHistory) {
        // The record is the operator's aid, not part of the campaign: a failure is said and
        // changes nothing else.
        const HistoryRecord record =
            WriteRunHistoryHere(startedAt, board.Ledger().RunReport(board.Mask(), image->sha256));
        if (!record.error.empty()) {
            std::fprintf(console.err, "plinvar-cli: this run is not kept in the history: %s\n",
                         CleanOwnField(record.error).c_str());
        }
    }
    if (reportLost) {
        std::fprintf(console.err, "plinvar-cli: the report %s is not written: %s\n",
                     CleanOwnField(report->Path()).c_str(),
                     CleanOwnField(report->Failure()).c_str());
    }
    if (!run->WaitForThreads(kWindDown)) {
        std::fprintf(console.err, "plinvar-cli: the stopped run did not wind down in time\n");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    run.reset();
    return status;
}

}  // namespace plinvar
