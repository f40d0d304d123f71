#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
#include "cli/WaveQuestion.h"
#include "platform/Interrupt.h"
#include "platform/TerminalSize.h"
#include "present/ReportEntries.h"
#include "present/RolloutWords.h"
#include "report/RunHistory.h"
#include "run/Clock.h"
#include "run/ExitStatus.h"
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
// Adds the rows of such changes to `rows`, each row once.
void RowsWorthWriting(const std::vector<ViewChange>& changes, std::vector<int>& rows,
                      std::unordered_set<int>& listed) {
    for (const ViewChange& change : changes) {
        const bool worth = change.kind == ViewChange::Kind::DeviceTaken ||
                           change.kind == ViewChange::Kind::DeviceDone ||
                           (change.kind == ViewChange::Kind::StageChanged &&
                            change.State().stage == DeviceStage::Restarting);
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

// The run's records: the report asked for and the operator's history, each kept batch by
// batch before the batch is shown.
struct Records {
    std::optional<CampaignReport> report;
    std::optional<CampaignReport> history;
    // Held while the history's record is kept, as the report's lock is.
    std::optional<HeldLock> historyLock;

    bool Any() const { return report.has_value() || history.has_value(); }
    void Note(const RunView& board, const std::vector<int>& rows, std::FILE* err) {
        if (rows.empty()) {
            return;
        }
        if (report) {
            report->Note(board, rows, err);
        }
        if (history) {
            history->Note(board, rows, err);
        }
    }
};

// The report asked for, written whole before any device is touched, so a report that cannot
// be kept is found out then; false when it cannot be written, or when a stop gave the write
// up (the file then is as it was).
bool OpenReport(const CliOptions& options, const ReportRun& record, RunInputs& inputs,
                const RunView& board, Records& records, std::FILE* err, const StopSignal& stop) {
    if (options.reportPath.empty()) {
        return true;
    }
    records.report.emplace(options.reportPath, record, std::move(inputs.retry.entries),
                           inputs.retry.name);
    return records.report->Write(board, err, &stop);
}

// The operator's record of the run, kept as the report is; never part of the campaign: a
// failure is said and changes nothing else. A stop before it is written leaves none.
std::optional<CampaignReport> KeepInHistory(std::chrono::system_clock::time_point startedAt,
                                            const ReportRun& record, const RunView& board,
                                            const std::string& imageSha256, std::FILE* err,
                                            const StopSignal& stop, std::optional<HeldLock>& lock) {
    std::optional<LiveReport> file;
    const std::vector<ReportEntry> entries =
        RunReportOf(board.Ledger(), board.Mask(), imageSha256, &stop);
    const HistoryRecord kept = WriteRunHistoryHere(startedAt, record, entries, &file, &stop, &lock);
    if (!kept.error.empty()) {
        Warn(err, "this run is not kept in the history: " +
                      (stop.IsRaised() ? std::string("stopped before its record was written")
                                       : CleanOwnField(kept.error)));
        return std::nullopt;
    }
    return CampaignReport(std::move(*file), record, CampaignReport::Kind::History, entries);
}

// A stop that came before the first device was taken up and before the report was in place:
// nothing was sent to any device, and the report is left as it was.
int StoppedBeforeAnyDevice(const CliOptions& options, const Interrupt& interrupt, std::FILE* err) {
    std::string said = "plinvar-cli: stopped before any device was taken up";
    if (!options.reportPath.empty()) {
        said += "; the report " + CleanOwnField(options.reportPath) + " is left as it was";
    }
    std::fprintf(err, "%s\n", said.c_str());
    return ExitStatusFor(interrupt.SignalNumber(), false);
}

// Follows a started run on this thread until it ends or the operator interrupts it (then
// stopped as the Stop button stops it); true when it ended by itself. The run's first event
// says how it watches restarts: `tellBegan` writes that on standard error, and only then
// does the renderer begin, so no line of standard error falls into a live board. With
// `askBetweenWaves`, the operator is asked on the terminal after each wave that met its
// threshold whether the next one starts.
class RunFollower {
public:
    RunFollower(UpgradeRun& run, RunView& board, Renderer& renderer, Records& records,
                RunEventPipe& wake, const Console& console, bool askBetweenWaves,
                std::function<void(bool echoAvailable)> tellBegan)
        : m_run(run),
          m_board(board),
          m_renderer(renderer),
          m_records(records),
          m_wake(wake),
          m_console(console),
          m_askBetweenWaves(askBetweenWaves),
          m_tellBegan(std::move(tellBegan)),
          m_started(WallClock::now()) {
        // A resized terminal is drawn anew at its new size, read on this thread.
        if (console.terminal) {
            m_resizes.emplace(wake.WakeDescriptor());
        }
    }

    milliseconds Elapsed() const {
        return std::chrono::duration_cast<milliseconds>(WallClock::now() - m_started);
    }

    bool Follow(const Interrupt& interrupt) {
        const milliseconds tick = m_renderer.TickInterval();
        while (!m_ended && !interrupt.Raised()) {
            Drain();
            if (m_ended) {
                break;
            }
            if (m_askAfter) {
                const WaveResult wave = *m_askAfter;
                m_askAfter.reset();
                const std::optional<bool> goOn =
                    AskForNextWave(WaveResultText(wave), wave.wave + 1, STDIN_FILENO, m_console.err,
                                   interrupt.Signal());
                if (goOn) {
                    m_run.ContinueAfterWave(*goOn);
                }
                continue;
            }
            const auto before = WallClock::now();
            WaitForActivity(m_wake, interrupt, tick.count() > 0 ? tick : milliseconds(1000));
            NoteResize();
            if (tick.count() > 0 && WallClock::now() - before >= tick) {
                m_renderer.Tick(m_board, Elapsed());
            }
        }
        if (interrupt.Raised()) {
            // As the Stop button: nothing changes on the stopped run's account from here on, so
            // what was queued before is the whole story.
            m_run.Stop();
        }
        Drain();
        return m_ended;
    }

    void NoteResize() {
        if (m_resizes && m_resizes->TakeChange()) {
            if (const auto size = ReadTerminalSize(::fileno(m_console.out))) {
                m_renderer.Resize(size->columns, size->rows, m_board, Elapsed());
            }
        }
    }

private:
    // Whatever the lanes told since the last time, as one batch: applied to the board, kept in
    // the records with one write (and one flush), then let through to the lanes waiting for
    // their record, and only then shown, so whatever the operator saw is on disk should the
    // program be killed next. A failed write leaves the run going: a device must not be
    // abandoned mid-flash for a file.
    void Drain() {
        m_wake.Clear();
        const std::vector<RunEvent> events = m_run.TakeEvents();
        if (events.empty()) {
            return;
        }
        std::vector<ViewChange> changes;
        std::vector<int> changedRows;
        std::unordered_set<int> listed;
        std::optional<bool> began;
        for (const RunEvent& event : events) {
            std::vector<ViewChange> happened = m_board.Apply(event);
            RowsWorthWriting(happened, changedRows, listed);
            for (ViewChange& change : happened) {
                m_ended = m_ended || change.kind == ViewChange::Kind::RunEnded;
                if (change.kind == ViewChange::Kind::RunBegan) {
                    began = change.event.echoAvailable;
                }
                if (change.kind == ViewChange::Kind::Rollout && m_askBetweenWaves &&
                    change.event.kind == RunEventKind::WaveEnded && change.event.wave.met &&
                    !change.event.wave.last) {
                    m_askAfter = change.event.wave;
                }
                changes.push_back(std::move(change));
            }
        }
        m_records.Note(m_board, changedRows, m_console.err);
        m_run.Recorded(events.back().sequence);
        if (began) {
            m_tellBegan(*began);
            std::fflush(m_console.err);
            m_renderer.Begin(m_board);
        }
        m_renderer.OnEvents(changes, m_board, Elapsed());
    }

    UpgradeRun& m_run;
    RunView& m_board;
    Renderer& m_renderer;
    Records& m_records;
    RunEventPipe& m_wake;
    const Console& m_console;
    bool m_askBetweenWaves;
    std::function<void(bool)> m_tellBegan;
    WallClock::time_point m_started;
    std::optional<TerminalResizeWatch> m_resizes;
    bool m_ended = false;
    // A wave ended with another to come, and the operator is to be asked: its results.
    std::optional<WaveResult> m_askAfter;
};

// The campaign's exit status, once its run is over, with the records finished: devices left
// in flight, and not started, as they stand; each record marked complete. Says a lost report.
int FinishCampaign(const RunInputs& inputs, RunView& board, Records& records, int signal,
                   std::FILE* err, bool& reportLost) {
    int status = board.Ledger().ExitStatus(signal);
    // A campaign that could not run every device it was to retry, or whose list lost lines
    // (each may name a device never touched), is not done.
    if (status == 0 && (inputs.missingFromList || !inputs.skipped.empty())) {
        status = 1;
    }
    if (records.history) {
        records.history->Finish(board, status, err);
    }
    // Nor is a campaign whose report is not on disk.
    reportLost = records.report && !records.report->Finish(board, status, err);
    if (status == 0 && reportLost) {
        status = 1;
    }
    return status;
}

}  // namespace

int RunUpgradeCommand(const CliOptions& options, const Console& console,
                      const Interrupt& interrupt) {
    return RunUpgradeCommand(options, console, interrupt, MakeNetworkServices(options.network));
}

int RunUpgradeCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                      const DeviceServicesFactory& makeServices) {
    // The question between waves needs a person at a terminal; without one the run would
    // stop after the first wave for want of an answer.
    if (options.policy.pauseBetweenWaves && (options.devicesPath == kStandardInputPath ||
                                             !CanAskBetweenWaves(STDIN_FILENO, console.err))) {
        std::fprintf(console.err, "%s",
                     CliUsageError("--pause-between-waves asks on a terminal: standard input "
                                   "and standard error must be one")
                         .c_str());
        return kExitUsage;
    }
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
    if (!NoDeviceHeldElsewhere(inputs->devices, console.err, &interrupt.Signal())) {
        return kExitUsage;
    }
    if (interrupt.Raised()) {
        return StoppedBeforeAnyDevice(options, interrupt, console.err);
    }
    if (options.output == OutputMode::Json) {
        WriteSkippedLineEvents(inputs->skipped, console.out);
    }
    const std::vector<Device>& devices = inputs->devices;
    const std::shared_ptr<const FirmwareImage>& image = inputs->image;

    RunEventPipe wake;
    SystemClock clock;
    auto run =
        std::make_unique<UpgradeRun>(RunEnvironment{wake, clock, makeServices, options.timing});
    // The window is worked out now: a daily window is the one in force, else the next.
    RunPolicy policy = inputs->policy;
    policy.window =
        ResolveRunWindow(options.window, options.deadline, std::chrono::system_clock::now());
    RunView board(devices, inputs->shown);
    board.SetWindow(policy.window);
    // Every device of the run is in the report from the start, not started, in its wave.
    board.BeginRun(run->NextRunId(), policy.waves);
    const auto startedAt = std::chrono::system_clock::now();
    const ReportRun record = RunRecordHeaderFor(options, *inputs, policy, startedAt);
    Records records;
    // Each step before the report is in place is cut short by a stop, at any fleet size.
    if (interrupt.Raised()) {
        return StoppedBeforeAnyDevice(options, interrupt, console.err);
    }
    if (!OpenReport(options, record, *inputs, board, records, console.err, interrupt.Signal())) {
        return records.report->CutShort() ? StoppedBeforeAnyDevice(options, interrupt, console.err)
                                          : kExitUsage;
    }
    if (devices.empty()) {
        return NothingToRetry(options, *inputs, console.out, console.err);
    }
    // What is about to be done, once, before the first device.
    std::fprintf(console.err, "%s\n", RunHeaderText(options, *inputs, devices.size()).c_str());
    if (options.keepHistory) {
        records.history = KeepInHistory(startedAt, record, board, image->sha256, console.err,
                                        interrupt.Signal(), records.historyLock);
    }
    std::fflush(console.err);
    const std::unique_ptr<Renderer> renderer = ChooseRenderer(options, console);
    RunFollower follower(
        *run, board, *renderer, records, wake, console, policy.pauseBetweenWaves,
        [&](bool echoAvailable) { TellRestartWatch(options, policy, echoAvailable, console.err); });
    // With a record, no device is sent anything before the record says it was taken up.
    run->SetRecordKept(records.Any());
    // The list has devices and the image is fit, both checked above.
    // A stop that came while the inputs were loaded starts nothing: every device is left
    // untouched and the report says so.
    if (!interrupt.Raised() && run->Start(devices, image, policy)) {
        std::fprintf(console.err, "plinvar-cli: the run could not start\n");
        return kExitUsage;
    }
    const bool ended = follower.Follow(interrupt);

    const int signal = ended ? 0 : interrupt.SignalNumber();
    bool reportLost = false;
    const int status = FinishCampaign(*inputs, board, records, signal, console.err, reportLost);
    // Devices left untaken because the cap was reached: the summary says why.
    if (!signal && board.Counts().FailureCapLeftUntaken(policy.maxFailures)) {
        board.NoteFailureCap(*policy.maxFailures);
    }
    follower.NoteResize();
    renderer->Finish(board, follower.Elapsed(), signal, status);
    TellSkippedLinesAtEnd(inputs->skipped, options.devicesName, console.err);
    if (reportLost) {
        Warn(console.err, "the report " + CleanOwnField(records.report->Path()) +
                              " is not written: " + CleanOwnField(records.report->Failure()));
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
