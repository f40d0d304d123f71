#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "cli/CampaignReport.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Renderer.h"
#include "cli/RunEventPipe.h"
#include "cli/RunInputs.h"
#include "cli/RunView.h"
#include "platform/Interrupt.h"
#include "platform/TerminalSize.h"
#include "report/RunHistory.h"
#include "run/Clock.h"
#include "run/NetworkDeviceServices.h"
#include "run/UpgradeRun.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

namespace {

using WallClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A stopped run's threads end within a moment (every wait honours the stop signal); if one
// does not, the program still ends promptly rather than hang on it.
constexpr milliseconds kWindDown{3000};

// The report is kept when a device is taken up, when it has acknowledged its whole image and
// when it ends, so what a crash leaves behind tells which devices may hold the new image.
// Adds the rows of such changes to `rows`, each row once; read right after the event that
// made `changes`, as the view then stands.
void RowsWorthWriting(const std::vector<ViewChange>& changes, const RunView& view,
                      std::vector<int>& rows, std::unordered_set<int>& listed) {
    for (const ViewChange& change : changes) {
        const bool worth =
            change.kind == ViewChange::Kind::DeviceTaken ||
            change.kind == ViewChange::Kind::DeviceDone ||
            (change.kind == ViewChange::Kind::StageChanged && change.row >= 0 &&
             view.Devices()[static_cast<std::size_t>(change.row)].stage == DeviceStage::Restarting);
        if (worth && listed.insert(change.row).second) {
            rows.push_back(change.row);
        }
    }
}

std::unique_ptr<Renderer> ChooseRenderer(const CliOptions& options, const Console& console) {
    OutputLooks looks;
    looks.colour = console.colour;
    looks.summary = options.summary;
    if (console.terminal) {
        looks.summaryWidth = static_cast<std::size_t>(std::max(console.columns, 20) - 1);
    }
    switch (options.output) {
        case OutputMode::Json:
            return MakeJsonRenderer(console.out);
        case OutputMode::Plain:
            return MakePlainRenderer(console.out, looks);
        case OutputMode::Automatic:
            break;
    }
    return console.terminal
               ? MakeTerminalRenderer(console.out, console.columns, console.rows, looks)
               : MakePlainRenderer(console.out, looks);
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
    std::optional<RunInputs> inputs = LoadRunInputs(options, console.err);
    if (!inputs) {
        return kExitUsage;
    }
    std::vector<Device>& devices = inputs->devices;
    RetryPlan& retry = inputs->retry;
    const bool missingFromList = inputs->missingFromList;
    const std::shared_ptr<const FirmwareImage>& image = inputs->image;
    WarnWithoutEcho(options, console.err);

    RunEventPipe wake;
    SystemClock clock;
    auto run = std::make_unique<UpgradeRun>(
        RunEnvironment{wake, clock, MakeNetworkServices(options.network), options.timing});
    RunView board(devices, inputs->shown);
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
    if (devices.empty()) {
        return NothingToRetry(options, *inputs, console.out);
    }
    // What is about to be done, once, before the first device.
    std::fprintf(console.err, "%s\n", RunHeaderText(options, *image, devices.size()).c_str());
    std::fflush(console.err);
    const std::unique_ptr<Renderer> renderer = ChooseRenderer(options, console);

    const auto started = WallClock::now();
    auto elapsed = [&started] {
        return std::chrono::duration_cast<milliseconds>(WallClock::now() - started);
    };
    const milliseconds tick = renderer->TickInterval();
    // A resized terminal is drawn anew at its new size, read on this thread.
    std::optional<TerminalResizeWatch> resizes;
    if (console.terminal) {
        resizes.emplace(wake.WakeDescriptor());
    }
    auto noteResize = [&] {
        if (resizes && resizes->TakeChange()) {
            if (const auto size = ReadTerminalSize(::fileno(console.out))) {
                renderer->Resize(size->columns, size->rows, board, elapsed());
            }
        }
    };

    renderer->Begin(board);
    const auto startedAt = std::chrono::system_clock::now();
    // With a record, no device is sent anything before the record says it was taken up.
    run->SetRecordKept(report.has_value() || options.keepHistory);
    // The list has devices and the image is fit, both checked above.
    if (run->Start(devices, image, options.policy)) {
        std::fprintf(console.err, "plinvar-cli: the run could not start\n");
        return kExitUsage;
    }

    bool ended = false;
    // Whatever the lanes told since the last time, as one batch: applied to the board, kept in
    // the report with one write (and one flush), then let through to the lanes waiting for
    // their record, and only then shown, so whatever the operator saw is on disk should the
    // program be killed next. A failed write leaves the run going: a device must not be
    // abandoned mid-flash for a file.
    auto drain = [&] {
        wake.Clear();
        const std::vector<RunEvent> events = run->TakeEvents();
        if (events.empty()) {
            return;
        }
        std::vector<ViewChange> changes;
        std::vector<int> changedRows;
        std::unordered_set<int> listed;
        for (const RunEvent& event : events) {
            std::vector<ViewChange> happened = board.Apply(event);
            RowsWorthWriting(happened, board, changedRows, listed);
            for (ViewChange& change : happened) {
                ended = ended || change.kind == ViewChange::Kind::RunEnded;
                changes.push_back(std::move(change));
            }
        }
        if (!changedRows.empty() && report) {
            report->Note(board, changedRows, console.err);
        }
        run->Recorded(events.back().sequence);
        renderer->OnEvents(changes, board, elapsed());
    };
    while (!ended && !interrupt.Raised()) {
        drain();
        if (ended) {
            break;
        }
        const auto before = WallClock::now();
        WaitForActivity(wake, interrupt, tick.count() > 0 ? tick : milliseconds(1000));
        noteResize();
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
    noteResize();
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
