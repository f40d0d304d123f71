#include "app/RunController.h"

#include <unistd.h>

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <csignal>
#include <filesystem>

#include "app/CampaignCounts.h"
#include "app/RunSummary.h"
#include "app/RunTexts.h"
#include "devices/CredentialsFile.h"
#include "present/FailureWords.h"
#include "present/MaskSecrets.h"
#include "present/ModelImages.h"
#include "present/ReadOnlyWords.h"
#include "present/ReportEntries.h"
#include "present/RolloutWords.h"
#include "report/ReportLock.h"
#include "run/DevicePlan.h"
#include "run/Rollout.h"
#include "run/RunRecordHeader.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

// The run's way back to the controller: told from any thread that events wait, it posts their
// reading to the controller's thread.
class RunController::EventForwarder final : public RunObserver {
public:
    explicit EventForwarder(RunController& controller) : m_controller(&controller) {}

    void RunEventsWaiting() override {
        QMetaObject::invokeMethod(
            m_controller.data(),
            [controller = m_controller] {
                if (controller) {
                    controller->ApplyRunEvents();
                }
            },
            Qt::QueuedConnection);
    }

private:
    QPointer<RunController> m_controller;
};

RunController::RunController(Clock& clock, DeviceServicesFactory makeServices, RunTiming timing,
                             std::function<bool()> echoAllowed)
    : m_clock(clock),
      m_echoAllowed(std::move(echoAllowed)),
      m_timing(timing),
      m_makeServices(makeServices),
      m_forwarder(std::make_unique<EventForwarder>(*this)),
      m_run(std::make_unique<UpgradeRun>(
          RunEnvironment{*m_forwarder, clock, std::move(makeServices), timing})) {
    m_run->SetRecordKept(m_keepHistory);
}

void RunController::SetKeepHistory(bool keep) {
    m_keepHistory = keep;
    m_run->SetRecordKept(keep);
}

RunController::~RunController() {
    // The pass's thread reads through the controller's factory and posts to it.
    m_pass.Stop();
    // The run's threads report to the forwarder: stop them and wait while it still exists.
    m_run.reset();
}

DeviceList RunController::LoadList(const std::string& path) {
    // The profiles lines may name, read with the list; their secrets are masked whether a
    // line names them or not, as plinvar-cli masks them.
    std::optional<CredentialProfiles> profiles;
    std::vector<std::string> credentialsNotes;
    if (!m_campaign.credentialsPath.empty()) {
        CredentialsLoad load = LoadCredentialsFile(m_campaign.credentialsPath);
        if (load.profiles) {
            profiles = std::move(load.profiles);
            for (const auto& [name, credentials] : profiles->profiles) {
                for (const std::string& secret : SecretsOf(credentials)) {
                    m_mask.AddSecret(secret);
                }
            }
            credentialsNotes = profiles->warnings;
        } else {
            credentialsNotes.push_back(
                CredentialsRefusalText(m_campaign.credentialsPath, load.error));
        }
    }
    DeviceList list = LoadDeviceList(path, profiles ? &*profiles : nullptr);
    if (!list.opened && m_run->IsRunning()) {
        // The run goes on with the list it has: a file that cannot be read takes nothing away.
        return list;
    }
    // What a pass read belongs to the list it read.
    ForgetPass();
    m_deviceListPath = path;
    m_credentialsNotes = std::move(credentialsNotes);
    // Loaded whole before anything is replaced: a run never sees half a list.
    m_devices = list.devices;
    m_listSkipped = list.skipped;
    m_ledger.SetList(m_devices);
    RebuildMask();
    if (m_run->IsRunning()) {
        // A retry takes from the new list only the devices it retries.
        std::vector<Device> taken =
            m_runRetries ? SelectForRetry(m_devices, *m_runRetries).devices : m_devices;
        std::vector<DeviceAddress> addresses;
        for (const Device& device : taken) {
            addresses.push_back(device.address);
        }
        m_ledger.AddToRun(addresses);
        m_run->ReplaceList(std::move(taken));
        m_runSkipped = m_listSkipped;
    }
    emit ListReplaced();
    return list;
}

void RunController::ChooseFirmware(const std::string& path) {
    m_firmwarePath = path;
    m_image = std::make_shared<const FirmwareImage>(LoadFirmwareImage(path));
    m_run->ReplaceImage(m_image);
}

std::optional<StartRefusal> RunController::Start() {
    return StartWith(m_devices, m_campaign.policy, std::nullopt);
}

std::optional<StartRefusal> RunController::StartWith(std::vector<Device> devices, RunPolicy policy,
                                                     std::optional<RetryPlan> carry) {
    if (devices.empty()) {
        return StartRefusal::NoDevices;
    }
    if (IsReading()) {
        return StartRefusal::Running;
    }
    // Each image is read and judged again now, as the run will send it; none is touched
    // before all of them can be used.
    if (auto refusal = TakeImagesByModel(policy)) {
        return refusal;
    }
    // A daily window is the one in force now, else the next one.
    policy.window = RunWindowOf(m_campaign, std::chrono::system_clock::now());
    const RunPolicy runPolicy = policy;
    std::vector<DeviceAddress> addresses;
    for (const Device& device : devices) {
        addresses.push_back(device.address);
    }
    // Devices another run on this machine is upgrading are refused before any is touched, as
    // plinvar-cli refuses them.
    m_heldElsewhere = DeviceLocks::Here().HeldElsewhere(devices);
    if (!m_heldElsewhere.empty()) {
        return StartRefusal::DevicesHeld;
    }
    const RunId run = m_run->NextRunId();
    // Read before the run reads it: a wait never seems to have begun in the future.
    const std::chrono::milliseconds startedOnClock = m_clock.Now();
    // The run's record is on disk before the run takes up its first device.
    const auto startedAt = std::chrono::system_clock::now();
    const HistoryRecord lastHistory = m_history;
    std::optional<RetryPlan> lastCarry = std::move(m_runCarry);
    m_runCarry = std::move(carry);
    if (m_image && !m_run->IsRunning()) {
        RunLedger preview = m_ledger;
        preview.BeginRun(run, addresses, policy.waves);
        StartHistory(preview, startedAt, runPolicy);
    }
    if (std::optional<StartRefusal> refusal = m_run->Start(devices, m_image, std::move(policy))) {
        if (m_historyFile) {
            ::unlink(m_historyFile->Path().c_str());  // no run: nothing to record
            m_historyFile.reset();
            m_historyLock.reset();
        }
        m_history = lastHistory;
        m_runCarry = std::move(lastCarry);
        return refusal;
    }
    ForgetPass();
    m_runRetries.reset();
    if (m_runCarry) {
        m_runRetries = std::move(addresses);
        addresses = *m_runRetries;
    }
    m_openedName.clear();
    m_carryFrom.reset();  // the run's own record takes its place when it ends
    // The run's news is pulled on this thread after this returns, so none is lost here.
    m_ledger.BeginRun(run, addresses, runPolicy.waves);
    NoteRunStarted(runPolicy, startedAt, startedOnClock);
    emit RunStateChanged();
    return std::nullopt;
}

void RunController::NoteRunStarted(const RunPolicy& runPolicy,
                                   std::chrono::system_clock::time_point startedAt,
                                   std::chrono::milliseconds startedOnClock) {
    m_runWindow = runPolicy.window;
    m_runWave = 0;
    m_waitingForWindow = false;
    m_runTaken = 0;
    m_runParallel = runPolicy.parallel;
    m_runMaxFailures = runPolicy.maxFailures;
    m_runByModel = !runPolicy.imagesByModel.empty();
    m_runSkipped = m_listSkipped;
    m_stopped = false;
    m_runStarted = std::chrono::steady_clock::now();
    m_runStartedAt = startedAt;
    m_runStartedOnClock = startedOnClock;
    // Until the run's first event says how it watches restarts, the forecast stands.
    m_echoMissing = false;
    m_runDeviceTimeout = runPolicy.deviceTimeout;
    m_runLongestWait = LongestWaitAfterUpload(m_timing, VersionQuerySettings{},
                                              runPolicy.deviceTimeout, m_echoAllowed());
    m_runImageSha256 = m_image->sha256;
}

std::optional<StartRefusal> RunController::TakeImagesByModel(RunPolicy& policy) {
    policy.imagesByModel.clear();
    m_imagesRefusal.clear();
    if (m_image == nullptr) {
        return std::nullopt;  // nothing chosen: the run refuses to start without an image
    }
    if (auto refusal = ModelSettingsRefusal(m_campaign)) {
        m_imagesRefusal = std::move(*refusal);
        return StartRefusal::ImagesUnusable;
    }
    std::string error;
    auto images =
        LoadModelImages(NamedImagesOf(m_campaign, m_firmwarePath), policy.transfer,
                        {"Images by model", "block size"}, error, {{m_firmwarePath, m_image}});
    if (!images) {
        m_imagesRefusal = std::move(error);
        return StartRefusal::ImagesUnusable;
    }
    policy.imagesByModel = std::move(*images);
    return std::nullopt;
}

std::optional<StartRefusal> RunController::RetryFailed() {
    RetrySelection chosen = SelectForRetry(m_devices, m_ledger.ToRetry());
    if (chosen.devices.empty()) {
        return std::nullopt;
    }
    // Without a record of the last run there is nothing to carry over: the retry's record
    // holds its own devices.
    return StartWith(std::move(chosen.devices), m_campaign.policy,
                     m_carryFrom.value_or(RetryPlan{}));
}

RunCounts RunController::RetryCounts() const {
    RunCounts counts;
    // A device no longer listed has no credentials here: the retry cannot run it.
    for (const Device& device : SelectForRetry(m_devices, m_ledger.ToRetry()).devices) {
        if (const auto index = m_ledger.Find(device.address)) {
            ++counts.devices;
            ++counts.byOutcome[static_cast<std::size_t>(
                RunLedger::OutcomeOf(m_ledger.Entries()[*index]))];
        }
    }
    return counts;
}

std::optional<std::string> RunController::OpenRecord(const std::string& path) {
    if (m_run->IsRunning() || IsReading()) {
        return std::string(kOpenRecordDuringRun);
    }
    // A record another run still writes is not done: its devices may be in flight. Others
    // may read it as we do.
    LockAttempt lock = LockReportToRead(path);
    if (lock.held) {
        return ReportKeptMessage(path, lock.holder);
    }
    std::string error;
    std::optional<RetryPlan> plan = ReadRetryPlan(path, error);
    if (!plan) {
        return CannotUseRecordMessage(path, error);
    }
    ForgetPass();
    m_ledger.TakeRecord(plan->entries);
    m_openedName = plan->name;
    m_recordName = plan->name;
    m_carryFrom = std::move(plan);
    m_haveResults = false;
    emit ListReplaced();
    emit RunStateChanged();
    return std::nullopt;
}

std::vector<DeviceAddress> RunController::RetryMissingFromList() const {
    if (m_openedName.empty() || !m_carryFrom) {
        return {};
    }
    return SelectForRetry(m_devices, m_carryFrom->toRetry).missing;
}

void RunController::Stop() {
    m_run->Stop();
    ApplyRunEvents();
}

void RunController::ContinueAfterWave(bool goOn) {
    m_run->ContinueAfterWave(goOn);
}

// What a batch of the run's events leaves to do once the ledger has taken it in.
struct RunController::EventBatch {
    struct Shown {
        std::size_t entry;
        bool taken;
    };
    std::vector<Shown> shown;            // the rows to redraw, in the events' order
    std::vector<std::size_t> recorded;   // the entries the history record is to hold first
    std::optional<WaveResult> askAfter;  // the wave after which the person is asked
    bool ended = false;                  // the current run finished or was stopped
};

void RunController::ApplyRunEvents() {
    const std::vector<RunEvent> events = m_run->TakeEvents();
    EventBatch batch;
    for (const RunEvent& event : events) {
        if (event.kind == RunEventKind::RunBegan || event.kind == RunEventKind::RunFinished ||
            event.kind == RunEventKind::RunStopped || event.kind == RunEventKind::WindowWait ||
            event.kind == RunEventKind::WaveEnded || event.kind == RunEventKind::RunHalted) {
            TakeRunNews(event, batch);
        } else {
            TakeDeviceEvent(event, batch);
        }
    }
    // On disk before it is on screen; at the end, with the run marked complete.
    if (!batch.recorded.empty() || batch.ended) {
        NoteHistory(std::move(batch.recorded), batch.ended);
    }
    ShowBatch(batch);
    // The ledger has the batch and whatever record is kept of it is written: the lanes
    // waiting for it go on.
    if (!events.empty()) {
        m_run->Recorded(events.back().sequence);
    }
    emit RunStateChanged();
    // Asked last: the table and the status line show the wave's results behind the question.
    if (batch.askAfter && m_run->IsRunning()) {
        emit WaveEnded(QString::fromStdString(WaveResultText(*batch.askAfter)),
                       batch.askAfter->wave + 1);
    }
}

void RunController::TakeRunNews(const RunEvent& event, EventBatch& batch) {
    m_ledger.Apply(event);
    if (event.run != m_ledger.CurrentRun()) {
        return;
    }
    if (event.kind == RunEventKind::RunFinished || event.kind == RunEventKind::RunStopped) {
        batch.ended = true;
        m_stopped = event.kind == RunEventKind::RunStopped;
        return;
    }
    if (event.kind == RunEventKind::RunBegan) {
        // The run's own answer: what its lanes will really do at each restart.
        m_echoMissing = !event.echoAvailable;
        m_runLongestWait = LongestWaitAfterUpload(m_timing, VersionQuerySettings{},
                                                  m_runDeviceTimeout, event.echoAvailable);
        return;
    }
    m_waitingForWindow = event.kind == RunEventKind::WindowWait;
    if (event.kind == RunEventKind::WaveEnded && m_campaign.policy.pauseBetweenWaves &&
        event.wave.met && !event.wave.last) {
        batch.askAfter = event.wave;
    }
}

void RunController::TakeDeviceEvent(const RunEvent& event, EventBatch& batch) {
    const std::optional<std::size_t> entry = m_ledger.Apply(event);
    if (!entry) {
        return;
    }
    const bool taken = event.kind == RunEventKind::DeviceTaken;
    if (taken && event.run == m_ledger.CurrentRun()) {
        m_runWave = event.device.wave;
        m_waitingForWindow = false;
    }
    if (event.device.uploaded && !event.device.imageSha256.empty()) {
        m_tookImage[event.device.imageSha256].insert(event.device.address.value);
    }
    m_runTaken += taken ? 1 : 0;
    batch.shown.push_back({*entry, taken});
    // Recorded as plinvar-cli records them: taken up, holding the whole image, ended.
    if (taken || event.kind == RunEventKind::DeviceDone ||
        (event.kind == RunEventKind::StageChanged &&
         event.device.stage == DeviceStage::Restarting)) {
        batch.recorded.push_back(*entry);
    }
}

void RunController::ShowBatch(const EventBatch& batch) {
    for (const EventBatch::Shown& each : batch.shown) {
        if (each.taken) {
            emit DeviceTaken(static_cast<int>(each.entry));
        }
        emit EntryChanged(static_cast<int>(each.entry));
    }
    if (!batch.ended) {
        return;
    }
    m_runElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_runStarted);
    m_haveResults = true;
    // Devices left in flight now read as stopped.
    for (std::size_t i = 0; i < m_ledger.Entries().size(); ++i) {
        if (m_ledger.Entries()[i].inRun) {
            emit EntryChanged(static_cast<int>(i));
        }
    }
}

std::string RunController::StatusLine() const {
    if (m_passKind) {
        return PassLine();
    }
    if (!m_openedName.empty()) {
        return OpenedRecordLine(m_openedName, CountCampaign(m_ledger, false).ended,
                                RetryMissingFromList().size());
    }
    const RunCounts counts = m_ledger.Counts();
    if (m_run->IsRunning()) {
        // The note takes the whole line, which has no room for both; the progress is in the
        // tip and in the table.
        return m_echoMissing
                   ? kStatusNoEcho
                   : RunProgressLine(m_runTaken, counts.devices, m_runParallel) + CampaignPart();
    }
    return Summary() + (m_history.error.empty() ? "" : kStatusNoHistory) + CampaignPart();
}

std::string RunController::CampaignPart() const {
    const bool running = m_run->IsRunning();
    const CampaignCounts campaign = CountCampaign(m_ledger, running);
    if (!running) {
        // After a run of the whole list the summary has said it all; after a retry, the
        // campaign is more than the run.
        if (campaign.devices == m_ledger.Counts().devices) {
            return {};
        }
        return " \u00b7 all " + std::to_string(campaign.devices) + ": " +
               CampaignCountsText(campaign);
    }
    std::string part;
    if (m_waitingForWindow && m_runWindow) {
        part += " \u00b7 " + WindowWaitText(*m_runWindow);
    }
    if (m_runWave > 0) {
        part += " \u00b7 wave " + std::to_string(m_runWave);
    }
    if (const auto& window = m_runWindow; window && !m_waitingForWindow && !m_ledger.Halt()) {
        const auto now = std::chrono::system_clock::now();
        if (now < window->closes) {
            part += " \u00b7 window closes in " +
                    ElapsedText(std::chrono::duration_cast<std::chrono::milliseconds>(
                        window->closes - now));
        }
    }
    part += " \u00b7 " + CampaignCountsText(campaign);
    const RunCounts run = m_ledger.Counts();
    const int ended = run.devices - run.Of(Outcome::NotStarted) - campaign.inFlight;
    if (const auto left = TimeLeft(ended, campaign.inFlight + campaign.waiting, RunTime())) {
        part += " \u00b7 about " + ElapsedText(*left) + " left";
    }
    return part;
}

std::string RunController::Summary() const {
    const RunCounts counts = m_ledger.Counts();
    std::string line = RunSummaryLine(counts, m_runElapsed, m_stopped);
    // Devices left untaken because the failure cap was reached: said, as plinvar-cli says it.
    if (!m_stopped && counts.FailureCapLeftUntaken(m_runMaxFailures)) {
        line += FailureCapNote(*m_runMaxFailures);
    } else if (const auto& halt = m_ledger.Halt(); halt && !m_stopped) {
        line += " \u00b7 stopped taking up devices: " + HaltReason(*halt);
    }
    // The note above the table gives way to the run's line: the lost lines are said again.
    if (!m_runSkipped.empty()) {
        line += SkippedLinesNote(m_runSkipped.size());
    }
    return line;
}

std::string RunController::StatusTip() const {
    if (m_passKind) {
        std::string tip = PassLine();
        if (!m_listSkipped.empty()) {
            tip += '\n';
            tip += SkippedLinesList(m_listSkipped);
        }
        return tip;
    }
    if (!m_openedName.empty()) {
        const std::vector<DeviceAddress> missing = RetryMissingFromList();
        return StatusLine() + (missing.empty() ? "" : "\n" + MissingFromListText(missing));
    }
    if (m_run->IsRunning() && m_echoMissing) {
        return RunProgressLine(m_runTaken, m_ledger.Counts().devices, m_runParallel) +
               CampaignPart() + "\n" + kStatusNoEcho;
    }
    if (m_run->IsRunning()) {
        return StatusLine();
    }
    std::string tip = StatusLine();
    if (!m_history.error.empty()) {
        tip = Summary();
        tip += '\n';
        tip += HistoryNotKeptMessage(m_history.error);
    }
    if (!m_runSkipped.empty()) {
        // Appended in steps: "\n" + a temporary makes GCC 12's optimiser warn of an overlap
        // that cannot happen.
        tip += '\n';
        tip += SkippedLinesList(m_runSkipped);
    }
    return tip;
}

std::optional<std::string> RunController::ImageProblem() const {
    if (m_image == nullptr) {
        return std::nullopt;
    }
    const TransferOptions& transfer = m_campaign.policy.transfer;
    const auto refusal = RefuseImage(*m_image, transfer);
    if (!refusal) {
        return std::nullopt;
    }
    if (m_image->problem) {
        return m_image->error;
    }
    return ImageTooLargeForBlockSize(m_image->bytes->size(), transfer.blockSize.value_or(512),
                                     refusal->limit);
}

int RunController::DevicesThatTookImage() const {
    if (m_image == nullptr) {
        return 0;
    }
    const auto took = m_tookImage.find(m_image->sha256);
    if (took == m_tookImage.end()) {
        return 0;
    }
    return static_cast<int>(std::count_if(
        m_devices.begin(), m_devices.end(),
        [&](const Device& device) { return took->second.count(device.address.value) != 0; }));
}

std::chrono::milliseconds RunController::RunTime() const {
    return m_clock.Now() - m_runStartedOnClock;
}

LongestWait RunController::LongestWaitNow() const {
    if (m_run->IsRunning()) {
        return m_runLongestWait;  // what the run under way said it does
    }
    // Before a run, a forecast with the query's standard settings.
    return LongestWaitAfterUpload(m_timing, VersionQuerySettings{}, m_campaign.policy.deviceTimeout,
                                  m_echoAllowed());
}

std::optional<std::chrono::milliseconds> RunController::WaitLeftOf(
    const DeviceState& device) const {
    return WaitLeft(m_runLongestWait, device, RunTime());
}

std::vector<ReportEntry> RunController::ResultEntries() const {
    std::vector<ReportEntry> entries;
    for (const LedgerEntry& entry : m_ledger.Entries()) {
        if (entry.listed || entry.state) {
            entries.push_back(ReportEntryFor(entry, m_mask, m_runImageSha256));
            // A device the run left untaken says why, as the history and the CLI's report do.
            if (entry.inRun && !entry.state && m_ledger.Halt()) {
                entries.back().reason = HaltReason(*m_ledger.Halt());
            }
        }
    }
    return entries;
}

std::vector<ReportEntry> RunController::HistoryEntries(const RunLedger& ledger) {
    std::vector<ReportEntry> entries = RunReportOf(ledger, m_mask, m_historyRun.imageSha256);
    if (m_runCarry && !m_runCarry->entries.empty()) {
        entries = CarryOver(m_runCarry->entries, m_runCarry->name, std::move(entries));
    }
    m_historySlot.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        m_historySlot.emplace(entries[i].address, i);
    }
    return entries;
}

void RunController::StartHistory(const RunLedger& ledger,
                                 std::chrono::system_clock::time_point startedAt,
                                 const RunPolicy& policy) {
    m_historyFile.reset();
    m_historyLock.reset();
    m_history = {};
    if (!m_keepHistory) {
        return;
    }
    // The operator's record of the run, never part of its outcome: a failure is only told.
    m_historyRun =
        RunRecordHeader("plinvar", startedAt, m_firmwarePath, *m_image, policy, m_listSkipped);
    m_history = WriteRunHistoryHere(startedAt, m_historyRun, HistoryEntries(ledger), &m_historyFile,
                                    nullptr, &m_historyLock);
}

void RunController::NoteHistory(std::vector<std::size_t> changed, bool ended) {
    if (!m_historyFile) {
        return;
    }
    if (ended) {
        RunRecordEnded(m_historyRun, std::chrono::system_clock::now(),
                       m_ledger.ExitStatus(m_stopped ? SIGINT : 0));
        // Every other device's slot already holds its last news: the end changes the header,
        // the devices it leaves interrupted and, after a halt, those it never took up.
        const std::vector<std::size_t> unended = m_ledger.ChangedByTheEnd();
        changed.insert(changed.end(), unended.begin(), unended.end());
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    }
    LiveReport::Changed entries;
    // After a failed write the file is not known to hold what was noted: it is written whole.
    bool whole = !m_history.error.empty();
    for (const std::size_t index : changed) {
        ReportEntry entry = RunReportEntry(m_ledger, index, m_mask, m_historyRun.imageSha256);
        const auto slot = m_historySlot.find(entry.address);
        whole = whole || slot == m_historySlot.end();
        if (!whole) {
            entries.emplace_back(slot->second, std::move(entry));
        }
    }
    // A list loaded during the run adds devices to it: the record is written whole.
    const auto error = whole ? m_historyFile->Write(m_historyRun, HistoryEntries(m_ledger))
                             : m_historyFile->Change(ended ? &m_historyRun : nullptr, entries,
                                                     m_historySlot.size(),
                                                     [this] { return HistoryEntries(m_ledger); });
    m_history.error = error ? m_history.path + ": " + *error : std::string();
    if (ended) {
        m_historyFile.reset();
        m_historyLock.reset();
        // The next retry's record carries over this one's: the last record is the campaign's.
        m_carryFrom.reset();
        if (!error) {
            RetryPlan kept;
            kept.entries = HistoryEntries(m_ledger);
            kept.name = std::filesystem::path(m_history.path).filename().string();
            m_carryFrom = std::move(kept);
        }
    }
}

std::optional<StartRefusal> RunController::CheckVersions() {
    return StartPass(PassKind::Check);
}

std::optional<StartRefusal> RunController::PlanRun() {
    return StartPass(PassKind::Plan);
}

std::optional<StartRefusal> RunController::StartPass(PassKind kind) {
    if (m_devices.empty()) {
        return StartRefusal::NoDevices;
    }
    if (m_run->IsRunning() || IsReading()) {
        return StartRefusal::Running;
    }
    RunPolicy policy = m_campaign.policy;
    // The plan judges each device by the images a run would take: refused as Start refuses.
    if (kind == PassKind::Plan) {
        if (auto refusal = TakeImagesByModel(policy)) {
            return refusal;
        }
    }
    ForgetPass();
    m_passKind = kind;
    m_passPolicy = std::move(policy);
    m_passDevices = m_devices;
    m_passReads.assign(m_passDevices.size(), std::nullopt);
    if (!m_passPolicy.waves.empty()) {
        m_passWaves = WaveOfEach(m_passPolicy.waves, static_cast<int>(m_passDevices.size()));
    }
    for (std::size_t row = 0; row < m_passDevices.size(); ++row) {
        if (const auto entry = m_ledger.Find(m_passDevices[row].address)) {
            m_passRowOf.emplace(*entry, row);
        }
    }
    // Told from the reading thread; read on this one.
    QPointer<RunController> self(this);
    const bool askModel = !m_passPolicy.imagesByModel.empty();
    m_pass.Start(m_passDevices, m_passPolicy.parallel, m_makeServices, askModel, [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    self->ApplyPassReads();
                }
            },
            Qt::QueuedConnection);
    });
    emit ListReplaced();
    emit RunStateChanged();
    return std::nullopt;
}

void RunController::StopPass() {
    if (!IsReading()) {
        return;
    }
    m_pass.Stop();
    m_passStopped = true;
    ApplyPassReads();
}

void RunController::ApplyPassReads() {
    if (!m_passKind) {
        return;  // forgotten meanwhile: a late notice of an earlier pass
    }
    for (VersionRead& read : m_pass.Take()) {
        const auto row = static_cast<std::size_t>(read.row);
        if (row >= m_passReads.size()) {
            continue;
        }
        const DeviceAddress address = m_passDevices[row].address;
        m_passReads[row] = std::move(read);
        if (const auto entry = m_ledger.Find(address)) {
            emit EntryChanged(static_cast<int>(*entry));
        }
    }
    emit RunStateChanged();
}

void RunController::ForgetPass() {
    m_pass.Stop();
    m_pass.Take();
    m_passKind.reset();
    m_passDevices.clear();
    m_passReads.clear();
    m_passRowOf.clear();
    m_passWaves.clear();
    m_passStopped = false;
}

bool RunController::InPass(std::size_t entry) const {
    return m_passKind && m_passRowOf.count(entry) != 0;
}

std::optional<int> RunController::PassWaveOf(std::size_t entry) const {
    const auto row = m_passRowOf.find(entry);
    if (!m_passKind || row == m_passRowOf.end() || row->second >= m_passWaves.size()) {
        return std::nullopt;
    }
    return m_passWaves[row->second];
}

const VersionRead* RunController::PassReadOf(std::size_t entry) const {
    const auto row = m_passRowOf.find(entry);
    if (!m_passKind || row == m_passRowOf.end() || !m_passReads[row->second]) {
        return nullptr;
    }
    return &*m_passReads[row->second];
}

std::vector<ReportEntry> RunController::InventoryEntries() const {
    std::vector<ReportEntry> entries;
    for (std::size_t row = 0; row < m_passDevices.size(); ++row) {
        ReportEntry entry = InventoryEntry(m_passDevices[row]);
        if (const auto& read = m_passReads[row]) {
            const std::optional<std::string> shown =
                read->version ? std::optional(m_mask.Clean(*read->version)) : std::nullopt;
            NoteInventoryRead(entry, InventoryStateOf(*read, m_passPolicy.expectVersion), *read,
                              shown, m_passPolicy.expectVersion);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string RunController::PassLine() const {
    const int devices = static_cast<int>(m_passDevices.size());
    const int read = static_cast<int>(
        std::count_if(m_passReads.begin(), m_passReads.end(),
                      [](const std::optional<VersionRead>& each) { return each.has_value(); }));
    if (IsReading()) {
        return ReadingVersionsLine(read, devices);
    }
    std::string counts;
    if (m_passKind == PassKind::Plan) {
        PlanCounts plans;
        for (const auto& each : m_passReads) {
            if (each) {
                plans.Add(PlanFor(*each, m_passPolicy).plan);
            }
        }
        counts = PlanCountsWords(plans);
    } else {
        InventoryCounts states;
        for (const auto& each : m_passReads) {
            if (each) {
                states.Add(InventoryStateOf(*each, m_passPolicy.expectVersion));
            }
        }
        counts = InventoryCountsWords(states, m_passPolicy.expectVersion);
    }
    std::string line = m_passKind == PassKind::Plan ? kPlanLinePrefix : kCheckLinePrefix;
    line += ReadCountLine(devices, counts, devices - read);
    if (m_passStopped) {
        line += kPassStoppedNote;
    }
    if (!m_listSkipped.empty()) {
        line += SkippedLinesNote(m_listSkipped.size());
    }
    return line;
}

void RunController::RebuildMask() {
    // Credentials of earlier lists stay masked: their devices' texts may still be shown.
    MaskSecretsOf(m_devices, m_mask);
}

}  // namespace plinvar
