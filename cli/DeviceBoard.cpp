#include "cli/DeviceBoard.h"

#include "devices/DeviceTable.h"
#include "devices/ProgressText.h"
#include "run/RunTexts.h"

namespace plinvar {

const char* DeviceResultName(DeviceResult result) {
    switch (result) {
        case DeviceResult::Upgraded:
            return "upgraded";
        case DeviceResult::Unchanged:
            return "unchanged";
        case DeviceResult::NotVerified:
            return "not verified";
        case DeviceResult::Failed:
            return "failed";
        case DeviceResult::NotDone:
            break;
    }
    return "not done";
}

DeviceResult ClassifyOutcome(const DeviceOutcome& outcome) {
    if (!outcome.uploaded) {
        return DeviceResult::Failed;
    }
    if (!outcome.newVersion) {
        return DeviceResult::NotVerified;
    }
    if (outcome.oldVersion && *outcome.oldVersion == *outcome.newVersion) {
        return DeviceResult::Unchanged;
    }
    return DeviceResult::Upgraded;
}

DeviceBoard::DeviceBoard(const DeviceTable& table, ShownText shown) : m_shown(std::move(shown)) {
    const int count = table.GetDeviceCount();
    for (int row = 0; row < count; ++row) {
        DeviceView device;
        device.address = m_shown.Clean(table.GetCellText(row, COLUMN_ADDRESS));
        device.description = m_shown.Clean(table.GetCellText(row, COLUMN_DESCRIPTION));
        m_devices.push_back(std::move(device));
    }
}

std::string DeviceBoard::StageName(const std::string& caption) const {
    if (caption == kStageUploading) {
        return "Upload firmware";
    }
    return m_shown.Clean(FormatProgressText(caption, 100));
}

std::string DeviceBoard::ProgressText(const DeviceView& device) const {
    return m_shown.Clean(FormatProgressText(device.caption, device.percent));
}

std::vector<BoardEvent> DeviceBoard::Apply(const RunEvent& event) {
    using Kind = RunEvent::Kind;
    if (event.kind == Kind::RunFinished) {
        return {BoardEvent(BoardEvent::Kind::RunEnded)};
    }
    if (event.kind == Kind::Message) {
        BoardEvent refused(BoardEvent::Kind::Refused);
        refused.text = event.text;
        return {refused};
    }
    if (event.row < 0 || event.row >= static_cast<int>(m_devices.size())) {
        return {};
    }
    DeviceView& device = m_devices[static_cast<std::size_t>(event.row)];
    BoardEvent out(BoardEvent::Kind::DeviceTaken, event.row);
    switch (event.kind) {
        case Kind::CellChanged:
            return ApplyCell(event, device);
        case Kind::DeviceStarted:
            device.started = true;
            return {out};
        case Kind::DeviceFinished: {
            device.finished = true;
            device.result = ClassifyOutcome(event.outcome);
            if (event.outcome.oldVersion) {
                device.outcomeOld = m_shown.Clean(*event.outcome.oldVersion);
            }
            if (event.outcome.newVersion) {
                device.outcomeNew = m_shown.Clean(*event.outcome.newVersion);
            }
            if (device.result == DeviceResult::Failed ||
                device.result == DeviceResult::NotVerified) {
                device.reason = m_shown.Clean(event.outcome.failure);
                if (device.reason.empty() && device.result == DeviceResult::NotVerified) {
                    device.reason = "no version read afterwards";
                }
            }
            out.kind = BoardEvent::Kind::DeviceDone;
            return {out};
        }
        default:
            return {};
    }
}

std::vector<BoardEvent> DeviceBoard::ApplyCell(const RunEvent& event, DeviceView& device) {
    std::vector<BoardEvent> events;
    if (event.column == COLUMN_OLD_VERSION || event.column == COLUMN_NEW_VERSION) {
        const bool isNew = event.column == COLUMN_NEW_VERSION;
        std::string text = m_shown.Clean(event.data.texts[static_cast<std::size_t>(event.column)]);
        std::string& cell = isNew ? device.newVersion : device.oldVersion;
        if (!text.empty() && text != cell) {
            BoardEvent read(BoardEvent::Kind::VersionRead, event.row);
            read.newVersion = isNew;
            read.text = text;
            events.push_back(std::move(read));
        }
        cell = std::move(text);
        return events;
    }
    if (event.column != COLUMN_PROGRESS) {
        return events;
    }
    const ProgressState& progress = event.data.progress;
    const std::string& caption = progress.caption;
    if (caption != device.caption) {
        device.caption = caption;
        device.uploadTenths = 0;
        if (!caption.empty()) {
            BoardEvent stage(BoardEvent::Kind::StageChanged, event.row);
            stage.text = StageName(caption);
            events.push_back(std::move(stage));
        }
    }
    device.percent = progress.percent;
    if (caption == kStageUploading && progress.percent / 10 > device.uploadTenths) {
        device.uploadTenths = progress.percent / 10;
        BoardEvent step(BoardEvent::Kind::UploadPercent, event.row);
        step.percent = progress.percent;
        events.push_back(std::move(step));
    }
    return events;
}

BoardCounts DeviceBoard::Counts() const {
    BoardCounts counts;
    counts.devices = static_cast<int>(m_devices.size());
    for (const auto& device : m_devices) {
        switch (device.result) {
            case DeviceResult::Upgraded:
                ++counts.upgraded;
                break;
            case DeviceResult::Unchanged:
                ++counts.unchanged;
                break;
            case DeviceResult::NotVerified:
                ++counts.notVerified;
                break;
            case DeviceResult::Failed:
                ++counts.failed;
                break;
            case DeviceResult::NotDone:
                ++counts.notDone;
                break;
        }
    }
    return counts;
}

int ExitStatusFor(const BoardCounts& counts, int interruptSignal) {
    if (interruptSignal != 0) {
        return 128 + interruptSignal;
    }
    return counts.devices > 0 && counts.upgraded == counts.devices ? 0 : 1;
}

}  // namespace plinvar
