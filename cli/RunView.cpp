#include "cli/RunView.h"

#include "cli/CliTexts.h"
#include "present/FailureWords.h"
#include "present/RolloutWords.h"

namespace plinvar {

RunView::RunView(const std::vector<Device>& devices, CredentialMask shown)
    : m_shown(std::move(shown)) {
    m_ledger.SetList(devices);
    m_devices.reserve(devices.size());
    for (const Device& device : devices) {
        DeviceView view;
        view.address = CleanOwnField(device.address.text);
        view.description = CleanOwnField(device.description);
        m_devices.push_back(std::move(view));
    }
}

void RunView::BeginRun(RunId run, const std::vector<WaveSize>& waves) {
    std::vector<DeviceAddress> addresses;
    for (const LedgerEntry& entry : m_ledger.Entries()) {
        addresses.push_back(entry.address);
    }
    m_ledger.BeginRun(run, addresses, waves);
}

std::string RunView::StageLine(const DeviceView& device) const {
    if (!device.stage) {
        return {};
    }
    if ((device.endedAs == Outcome::Failed || device.endedAs == Outcome::WrongModel) &&
        !device.reason.empty()) {
        return device.reason;
    }
    return StageText(*device.stage, device.endedAs);
}

std::string RunView::ProgressText(const DeviceView& device) const {
    if (device.stage == DeviceStage::Uploading && !device.endedAs) {
        // Before the first block is acknowledged the device is still asked to take the image.
        return device.percent > 0 ? UploadWords(device.percent) : StageText(DeviceStage::Uploading);
    }
    return StageLine(device);
}

std::string RunView::ProgressText(const DeviceView& device,
                                  std::chrono::milliseconds runTime) const {
    const bool waiting =
        device.stage == DeviceStage::Restarting || device.stage == DeviceStage::WaitingForResponse;
    if (!waiting || device.endedAs || device.finished) {
        return ProgressText(device);
    }
    return ProgressText(device) + " " + WaitedText(runTime - device.stageStartedAt);
}

std::string RunView::VersionText(bool read, const std::optional<std::string>& version) {
    return read ? version.value_or(kNoVersion) : std::string();
}

std::string RunView::RolloutNote(std::chrono::system_clock::time_point now) const {
    std::string note;
    if (m_waitingForWindow && m_window) {
        return "window opens " + LocalTimeText(m_window->opens);
    }
    if (m_wave > 0) {
        note = "wave " + std::to_string(m_wave);
    }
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
    if (event.kind == RunEventKind::WindowWait || event.kind == RunEventKind::WaveEnded ||
        event.kind == RunEventKind::RunHalted) {
        m_ledger.Apply(event);
        m_waitingForWindow = event.kind == RunEventKind::WindowWait;
        ViewChange news(ViewChange::Kind::Rollout);
        news.news = event;
        return {news};
    }
    const std::optional<std::size_t> at = m_ledger.Apply(event);
    if (!at || *at >= m_devices.size()) {
        return {};  // not about a device of this run
    }
    std::vector<ViewChange> events = ApplyToDevice(event, *at);
    for (ViewChange& change : events) {
        change.device = m_devices[*at];
    }
    return events;
}

std::vector<ViewChange> RunView::ApplyToDevice(const RunEvent& event, std::size_t at) {
    const int row = static_cast<int>(at);
    const DeviceState& state = event.device;
    DeviceView& device = m_devices[at];
    std::vector<ViewChange> events;
    switch (event.kind) {
        case RunEventKind::DeviceTaken: {
            DeviceView fresh;
            fresh.address = std::move(device.address);
            fresh.description = std::move(device.description);
            device = std::move(fresh);
        }
            device.started = true;
            device.outcome = Outcome::Interrupted;
            device.stage = state.stage;
            device.startedAt = state.startedAt;
            device.wave = state.wave;
            m_wave = state.wave;
            m_waitingForWindow = false;
            events.emplace_back(ViewChange::Kind::DeviceTaken, row);
            events.emplace_back(ViewChange::Kind::StageChanged, row);
            break;
        case RunEventKind::VersionRead: {
            const bool isNew = event.which == VersionSlot::New;
            const auto& version = isNew ? state.newVersion : state.oldVersion;
            (isNew ? device.newVersion : device.oldVersion) =
                version ? std::optional(m_shown.Clean(*version)) : std::nullopt;
            (isNew ? device.newVersionRead : device.oldVersionRead) = true;
            if (state.modelRead) {
                device.model = m_shown.Clean(ReportedModelText(state.model));
            }
            ViewChange read(ViewChange::Kind::VersionRead, row);
            read.newVersion = isNew;
            events.push_back(read);
            break;
        }
        case RunEventKind::StageChanged:
            TakeStage(device, state);
            events.emplace_back(ViewChange::Kind::StageChanged, row);
            break;
        case RunEventKind::UploadPercent:
            device.stage = state.stage;
            device.percent = state.percent;
            if (state.percent / 10 > device.uploadTenths) {
                device.uploadTenths = state.percent / 10;
                events.emplace_back(ViewChange::Kind::UploadPercent, row);
            }
            break;
        case RunEventKind::Waiting:
            device.stage = state.stage;
            device.stageStartedAt = state.stageStartedAt;
            device.waitAttempts = state.waitAttempts;
            device.waited = event.at - state.stageStartedAt;
            events.emplace_back(ViewChange::Kind::Waiting, row);
            break;
        case RunEventKind::DeviceDone:
            device.finished = true;
            device.outcome = RunLedger::OutcomeOf(m_ledger.Entries()[at]);
            device.endedAt = state.endedAt;
            device.failure = state.failure;
            device.reason = m_shown.Clean(OutcomeReason(state, device.outcome));
            events.emplace_back(ViewChange::Kind::DeviceDone, row);
            break;
        case RunEventKind::WindowWait:
        case RunEventKind::WaveEnded:
        case RunEventKind::RunHalted:
        case RunEventKind::RunFinished:
        case RunEventKind::RunStopped:
            break;
    }
    return events;
}

void RunView::TakeStage(DeviceView& device, const DeviceState& state) const {
    device.stage = state.stage;
    device.endedAs = state.outcome;
    device.stageStartedAt = state.stageStartedAt;
    device.waitAttempts = state.waitAttempts;
    device.imageSha256 = state.imageSha256;
    device.image = CleanOwnField(state.imageName);
    device.percent = state.percent;
    device.uploadTenths = 0;
    if (state.failure) {
        device.failure = state.failure;
        device.reason = m_shown.Clean(FailureReason(state));
    }
    if (state.outcome == Outcome::WrongModel) {
        device.reason = m_shown.Clean(WrongModelReason(state));
    }
}

}  // namespace plinvar
