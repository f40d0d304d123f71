/*
 * Turns run events into the changes a screen should tell, and a device's state into cleaned words.
 * The constructor gives the device list to the ledger and keeps the list texts in `m_shown`;
 * BeginRun starts a run in the ledger; Apply then passes every event but RunBegan to the ledger
 * and returns the changes worth telling. A row number indexes the ledger's entries and `m_shown`
 * alike, so the two must keep the same order. The wave, the window and the waiting flag are kept
 * here for the status note.
 */
#include "cli/RunView.h"

#include "cli/CliTexts.h"
#include "present/FailureWords.h"
#include "present/RolloutWords.h"

namespace plinvar {

RunView::RunView(const std::vector<Device>& devices, CredentialMask shown)
    : m_mask(std::move(shown)) {
    m_ledger.SetList(devices);
    m_shown.reserve(devices.size());
    for (const Device& device : devices) {
        m_shown.push_back({CleanOwnField(device.address.text), CleanOwnField(device.description)});
    }
}

void RunView::BeginRun(RunId run, const std::vector<WaveSize>& waves) {
    std::vector<DeviceAddress> addresses;
    // Every device of the list joins the run, in list order, so rows stay valid from one run to
    // the next.
    for (const LedgerEntry& entry : m_ledger.Entries()) {
        addresses.push_back(entry.address);
    }
    m_ledger.BeginRun(run, addresses, waves);
}

const DeviceState* RunView::State(int row) const {
    const LedgerEntry& entry = m_ledger.Entries()[static_cast<std::size_t>(row)];
    // A state left over from an earlier run does not count: the row then reads as not taken up
    // yet.
    return entry.state && entry.run == m_ledger.CurrentRun() ? &*entry.state : nullptr;
}

Outcome RunView::OutcomeOf(int row) const {
    return m_ledger.RunOutcomeOf(m_ledger.Entries()[static_cast<std::size_t>(row)]);
}

std::string RunView::Reason(const DeviceState& device) const {
    // The outcome goes first: once a turn has ended, its wording is final, even when empty. A
    // failure is worded by itself only while the turn is still open.
    if (device.outcome) {
        return m_mask.Clean(OutcomeReason(device, *device.outcome));
    }
    if (device.failure) {
        return m_mask.Clean(FailureReason(device));
    }
    return {};
}

std::string RunView::StageLine(const DeviceState& device) const {
    // These two outcomes show their reason in place of the stage; without a reason text the stage
    // words below stand in.
    if (device.outcome == Outcome::Failed || device.outcome == Outcome::WrongModel) {
        if (std::string reason = Reason(device); !reason.empty()) {
            return reason;
        }
    }
    return StageText(device.stage, device.outcome);
}

std::string RunView::ProgressText(const DeviceState& device) const {
    if (device.stage == DeviceStage::Uploading && !device.outcome) {
        // Before the first block is acknowledged the device is still asked to take the image.
        return device.percent > 0 ? UploadWords(device.percent) : StageText(DeviceStage::Uploading);
    }
    return StageLine(device);
}

std::string RunView::ProgressText(const DeviceState& device,
                                  std::chrono::milliseconds runTime) const {
    const bool waiting =
        device.stage == DeviceStage::Restarting || device.stage == DeviceStage::WaitingForResponse;
    if (!waiting || device.outcome) {
        return ProgressText(device);
    }
    // Both times count from the start of the run: a stage begun at 20 s, seen at 90 s, has waited
    // 70 s.
    return ProgressText(device) + " " + WaitedText(runTime - device.stageStartedAt);
}

std::optional<std::string> RunView::Version(const DeviceState& device, VersionSlot which) const {
    const auto& version = which == VersionSlot::New ? device.newVersion : device.oldVersion;
    return version ? std::optional(m_mask.Clean(*version)) : std::nullopt;
}

std::string RunView::VersionText(const DeviceState& device, VersionSlot which) const {
    const bool read = which == VersionSlot::New ? device.newVersionRead : device.oldVersionRead;
    return read ? Version(device, which).value_or(kNoVersion) : std::string();
}

std::optional<std::string> RunView::ModelText(const DeviceState& device) const {
    return device.modelRead ? std::optional(m_mask.Clean(ReportedModelText(device.model)))
                            : std::nullopt;
}

std::optional<std::string> RunView::ImageText(const DeviceState& device) const {
    return device.imageName.empty() ? std::nullopt : std::optional(CleanOwnField(device.imageName));
}

std::string RunView::RolloutNote(std::chrono::system_clock::time_point now) const {
    std::string note;
    // Waiting for the window hides the rest of the note: wave and time left are told only once
    // this flag is cleared.
    if (m_waitingForWindow && m_window) {
        return "window opens " + LocalTimeText(m_window->opens);
    }
    if (m_wave > 0) {
        note = "wave " + std::to_string(m_wave);
    }
    // A halted run shows no countdown, and neither does a window already closed, so `left` cannot
    // be negative. In wave 2 the note reads like "wave 2, window closes in ...".
    if (m_window && !m_ledger.Halt() && now < m_window->closes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_window->closes - now);
        note += (note.empty() ? "" : ", ") + std::string("window closes in ") + WaitedText(left);
    }
    return note;
}

std::string RunView::RolloutWords(const RunEvent& news) {
    switch (news.kind) {
        case RunEventKind::WindowWait:
            return news.window ? WindowWaitText(*news.window) : std::string();
        case RunEventKind::WaveEnded:
            return WaveResultText(news.wave);
        case RunEventKind::RunHalted:
            return news.halt ? HaltText(*news.halt) : std::string();
        // The kinds without words are listed by name instead of under a default, so that a
        // compiler can warn when a new kind is not handled.
        case RunEventKind::RunBegan:
        case RunEventKind::DeviceTaken:
        case RunEventKind::VersionRead:
        case RunEventKind::StageChanged:
        case RunEventKind::UploadPercent:
        case RunEventKind::Waiting:
        case RunEventKind::DeviceDone:
        case RunEventKind::RunFinished:
        case RunEventKind::RunStopped:
            break;
    }
    return {};
}

std::vector<ViewChange> RunView::Apply(const RunEvent& event) {
    if (event.kind == RunEventKind::RunFinished) {
        m_ledger.Apply(event);
        return {ViewChange(ViewChange::Kind::RunEnded)};
    }
    // The ledger is not told: BeginRun is what starts a run there.
    if (event.kind == RunEventKind::RunBegan) {
        ViewChange began(ViewChange::Kind::RunBegan);
        began.event = event;
        return {began};
    }
    if (event.kind == RunEventKind::WindowWait || event.kind == RunEventKind::WaveEnded ||
        event.kind == RunEventKind::RunHalted) {
        m_ledger.Apply(event);
        // Each of the three kinds sets the flag anew: a window wait raises it, a wave's end or a
        // halt clears it. A device taken up clears it as well.
        m_waitingForWindow = event.kind == RunEventKind::WindowWait;
        ViewChange news(ViewChange::Kind::Rollout);
        news.event = event;
        return {news};
    }
    const std::optional<std::size_t> at = m_ledger.Apply(event);
    if (!at || *at >= m_shown.size()) {
        return {};  // not about a device of this run
    }
    std::vector<ViewChange> changes = ChangesOf(event, *at);
    // ChangesOf leaves the event out; copied in here, it gives all changes of one event the same
    // device state.
    for (ViewChange& change : changes) {
        change.event = event;
    }
    return changes;
}

std::vector<ViewChange> RunView::ChangesOf(const RunEvent& event, std::size_t at) {
    const int row = static_cast<int>(at);
    const DeviceState& state = event.device;
    ShownDevice& shown = m_shown[at];
    std::vector<ViewChange> changes;
    switch (event.kind) {
        case RunEventKind::DeviceTaken:
            shown.uploadTenths = 0;
            m_wave = state.wave;
            m_waitingForWindow = false;
            changes.emplace_back(ViewChange::Kind::DeviceTaken, row);
            changes.emplace_back(ViewChange::Kind::StageChanged, row);
            break;
        case RunEventKind::VersionRead: {
            ViewChange read(ViewChange::Kind::VersionRead, row);
            read.newVersion = event.which == VersionSlot::New;
            changes.push_back(read);
            break;
        }
        case RunEventKind::StageChanged:
            // Each stage counts its steps from zero; otherwise a second upload would stay silent
            // until it passed the last step of the first.
            shown.uploadTenths = 0;
            changes.emplace_back(ViewChange::Kind::StageChanged, row);
            break;
        case RunEventKind::UploadPercent:
            // Integer division makes the steps: 9 % gives 0 and is not told, 10 % gives 1 and is,
            // 19 % is still 1. A jump from 19 % to 35 % is told once, as step 3.
            if (state.percent / 10 > shown.uploadTenths) {
                shown.uploadTenths = state.percent / 10;
                changes.emplace_back(ViewChange::Kind::UploadPercent, row);
            }
            break;
        case RunEventKind::Waiting:
            changes.emplace_back(ViewChange::Kind::Waiting, row);
            break;
        case RunEventKind::DeviceDone:
            changes.emplace_back(ViewChange::Kind::DeviceDone, row);
            break;
        case RunEventKind::RunBegan:
        case RunEventKind::WindowWait:
        case RunEventKind::WaveEnded:
        case RunEventKind::RunHalted:
        case RunEventKind::RunFinished:
        case RunEventKind::RunStopped:
            break;
    }
    return changes;
}

}  // namespace plinvar
