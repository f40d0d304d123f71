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
#include "cli/DeviceInput.h"
#include "cli/Renderer.h"
#include "cli/RunEventPipe.h"
#include "cli/RunGuards.h"
#include "cli/RunInputs.h"
#include "cli/RunView.h"
#include "cli/Warnings.h"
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

// Waits for the stopped run's threads, at most kWindDown; a repeated signal cuts the wait
// short (the record is on disk by now). True when every thread ended.
bool WindDown(UpgradeRun& run, const Interrupt& interrupt) {
    const auto until = WallClock::now() + kWindDown;
    constexpr milliseconds kSlice{50};
    while (!run.WaitForThreads(kSlice)) {
        if (interrupt.Hurry().IsRaised() || WallClock::now() >= until) {
            return false;
        }
    }
    return true;
}

}  // namespace

int RunUpgradeCommand(const CliOptions& options, const Console& console,
                      const Interrupt& interrupt) {
    // Held from before the report is read (a retry of it) to the end: a second run on the same
    // report is refused, not left to write over the first one's record.
    std::optional<HeldLock> reportLock;
    if (!options.reportPath.empty() && !HoldReport(options.reportPath, reportLock, console.err)) {
        return kExitUsage;
    }
    std::optional<RunInputs> inputs = LoadRunInputs(options, console.err, &interrupt.Signal());
    if (!inputs) {
        return InputsNotLoadedStatus(interrupt, console.err);
    }
    if (!NoDeviceHeldElsewhere(inputs->devices, console.err)) {
        return kExitUsage;
    }
    if (options.output == OutputMode::Json) {
        WriteSkippedLineEvents(inputs->skipped, console.out);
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
    const auto startedAt = std::chrono::system_clock::now();
    const ReportRun record = RunRecordHeaderFor(options, *inputs, startedAt);
    std::optional<CampaignReport> report;
    if (!options.reportPath.empty()) {
        report.emplace(options.reportPath, record, std::move(retry.entries), retry.name);
        // A report that cannot be kept is found out before any device is touched.
        if (!report->Write(board, console.err)) {
            return kExitUsage;
        }
    }
    if (devices.empty()) {
        return NothingToRetry(options, *inputs, console.out, console.err);
    }
    // What is about to be done, once, before the first device.
    std::fprintf(console.err, "%s\n", RunHeaderText(options, *image, devices.size()).c_str());
    std::optional<CampaignReport> history;
    if (options.keepHistory) {
        // The operator's record of the run, kept as the report is; never part of the
        // campaign: a failure is said and changes nothing else.
        std::optional<LiveReport> file;
        const HistoryRecord kept = WriteRunHistoryHere(
            startedAt, record, board.Ledger().RunReport(board.Mask(), image->sha256), &file);
        if (!kept.error.empty()) {
            Warn(console.err, "this run is not kept in the history: " + CleanOwnField(kept.error));
        } else {
            history.emplace(std::move(*file), record, CampaignReport::Kind::History);
        }
    }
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
    // With a record, no device is sent anything before the record says it was taken up.
    run->SetRecordKept(report.has_value() || history.has_value());
    // The list has devices and the image is fit, both checked above.
    // A stop that came while the inputs were loaded starts nothing: every device is left
    // untouched and the report says so.
    if (!interrupt.Raised() && run->Start(devices, image, options.policy)) {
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
        if (!changedRows.empty() && history) {
            history->Note(board, changedRows, console.err);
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

    const int signal = ended ? 0 : interrupt.SignalNumber();
    int status = board.Ledger().ExitStatus(signal);
    // A campaign that could not run every device it was to retry, or whose list lost lines
    // (each may name a device never touched), is not done.
    if (status == 0 && (missingFromList || !inputs->skipped.empty())) {
        status = 1;
    }
    // Devices left in flight, and not started, as they stand; the run marked complete.
    if (history) {
        history->Finish(board, status, console.err);
    }
    // Nor is a campaign whose report is not on disk.
    const bool reportLost = report && !report->Finish(board, status, console.err);
    if (status == 0 && reportLost) {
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
    TellSkippedLinesAtEnd(inputs->skipped, options.devicesName, console.err);
    if (reportLost) {
        Warn(console.err, "the report " + CleanOwnField(report->Path()) +
                              " is not written: " + CleanOwnField(report->Failure()));
    }
    if (!WindDown(*run, interrupt)) {
        Warn(console.err, "the stopped run did not wind down in time");
        std::fflush(nullptr);
        std::_Exit(status);
    }
    run.reset();
    return status;
}

}  // namespace plinvar
