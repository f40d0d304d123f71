/*
 * Turns the run's events into one view per device and says which changes are worth telling. The
 * constructor makes the rows from the device table, and Apply then updates them event by event,
 * matching by row number and not by address. Versions and failure reasons from the run pass
 * through the credential mask before they are kept, so StageLine, ProgressText and readers of
 * Devices use stored text as it is. Counts and ExitStatusFor sum the picture up. Nothing here
 * locks, so Apply must not overlap with the readers.
 */
#include "cli/DeviceBoard.h"

#include "cli/CliTexts.h"
#include "devices/DeviceTable.h"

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
        case DeviceResult::InterruptedAfterUpload:
            return "interrupted after upload";
        case DeviceResult::AlreadyCurrent:
            return "already current";
        case DeviceResult::NotDone:
            break;
    }
    // Serves NotDone and also a value that has no case above.
    return "not done";
}

DeviceResult ResultOf(const DeviceState& device) {
    // The verdict is missing until a turn has ended with one, so this test must come before the
    // dereference below.
    if (!device.verdict) {
        return DeviceResult::NotDone;
    }
    switch (*device.verdict) {
        case Verdict::Upgraded:
            return DeviceResult::Upgraded;
        case Verdict::Unchanged:
            return DeviceResult::Unchanged;
        case Verdict::NotVerified:
            return DeviceResult::NotVerified;
        case Verdict::InterruptedAfterUpload:
            return DeviceResult::InterruptedAfterUpload;
        case Verdict::AlreadyCurrent:
            return DeviceResult::AlreadyCurrent;
        case Verdict::Failed:
            break;
    }
    // Failed leaves the switch to end here, and so would a verdict without a case: an unknown
    // ending counts as a failure, not as a success.
    return DeviceResult::Failed;
}

DeviceBoard::DeviceBoard(const DeviceTable& table, CredentialMask shown)
    : m_shown(std::move(shown)) {
    // Rows are added in table order without gaps, so a position in m_devices is the table row that
    // Apply looks up by state.row.
    const int count = table.GetDeviceCount();
    for (int row = 0; row < count; ++row) {
        DeviceView device;
        device.address = CleanOwnField(table.GetCellText(row, COLUMN_ADDRESS));
        device.description = CleanOwnField(table.GetCellText(row, COLUMN_DESCRIPTION));
        m_devices.push_back(std::move(device));
    }
}

std::string DeviceBoard::StageLine(const DeviceView& device) const {
    if (!device.stage) {
        return {};
    }
    // A failed device without a recorded reason falls through to the general words for the stage.
    if (*device.stage == DeviceStage::Failed && !device.reason.empty()) {
        return device.reason;
    }
    return StageText(*device.stage);
}

std::string DeviceBoard::ProgressText(const DeviceView& device) const {
    // An empty stage compares unequal to Uploading, so a device not yet taken up goes on to
    // StageLine and gives empty text.
    if (device.stage == DeviceStage::Uploading) {
        return device.percent > 0
                   ? StageText(DeviceStage::Uploading) + " " + std::to_string(device.percent) + "%"
                   : std::string();
    }
    return StageLine(device);
}

std::string DeviceBoard::VersionText(bool read, const std::optional<std::string>& version) {
    return read ? version.value_or(kNoVersion) : std::string();
}

std::vector<BoardEvent> DeviceBoard::Apply(const RunEvent& event) {
    // Handled before the row check because it concerns the whole run, so its row is not looked at.
    if (event.kind == RunEventKind::RunFinished) {
        return {BoardEvent(BoardEvent::Kind::RunEnded)};
    }
    const DeviceState& state = event.device;
    // A row outside the board is dropped here, before it is used as an index below.
    if (event.kind == RunEventKind::RunStopped || state.row < 0 ||
        state.row >= static_cast<int>(m_devices.size())) {
        return {};
    }
    DeviceView& device = m_devices[static_cast<std::size_t>(state.row)];
    std::vector<BoardEvent> events;
    switch (event.kind) {
        case RunEventKind::DeviceTaken: {
            // Only the address and description survive a new turn; percent, versions, reason and
            // result go back to their defaults. Both texts must be moved out before the view is
            // overwritten.
            DeviceView fresh;
            fresh.address = std::move(device.address);
            fresh.description = std::move(device.description);
            device = std::move(fresh);
        }
            device.started = true;
            device.stage = state.stage;
            device.startedAt = state.startedAt;
            events.emplace_back(BoardEvent::Kind::DeviceTaken, state.row);
            events.emplace_back(BoardEvent::Kind::StageChanged, state.row);
            break;
        case RunEventKind::VersionRead: {
            const bool isNew = event.which == VersionSlot::New;
            // A query without an answer stores no version but still sets the read flag, which is
            // how VersionText tells "did not answer" from "not asked yet".
            const auto& version = isNew ? state.newVersion : state.oldVersion;
            (isNew ? device.newVersion : device.oldVersion) =
                version ? std::optional(m_shown.Clean(*version)) : std::nullopt;
            (isNew ? device.newVersionRead : device.oldVersionRead) = true;
            BoardEvent read(BoardEvent::Kind::VersionRead, state.row);
            read.newVersion = isNew;
            events.push_back(read);
            break;
        }
        case RunEventKind::StageChanged:
            device.stage = state.stage;
            device.imageSha256 = state.imageSha256;
            device.percent = state.percent;
            // Starts the 10 % steps again, so an upload that follows is reported from its first
            // step.
            device.uploadTenths = 0;
            // A stage change without a failure leaves an earlier failure and reason in place.
            if (state.failure) {
                device.failure = state.failure;
                device.reason = m_shown.Clean(FailureReason(state));
            }
            events.emplace_back(BoardEvent::Kind::StageChanged, state.row);
            break;
        case RunEventKind::UploadPercent:
            device.stage = state.stage;
            device.percent = state.percent;
            // Integer division gives the step: after 30 %, 39 gives 3 and no event, 40 gives 4 and
            // one event. A jump from 12 to 57 also gives a single event. The stored percent
            // changes each time, told or not.
            if (state.percent / 10 > device.uploadTenths) {
                device.uploadTenths = state.percent / 10;
                events.emplace_back(BoardEvent::Kind::UploadPercent, state.row);
            }
            break;
        case RunEventKind::DeviceDone:
            device.finished = true;
            device.result = ResultOf(state);
            device.verdict = state.verdict;
            device.endedAt = state.endedAt;
            device.failure = state.failure;
            // A reason kept from an earlier stage change wins over these general ones. If a new
            // version was read, what is missing is the old one to compare it with.
            if (device.result == DeviceResult::NotVerified && device.reason.empty()) {
                device.reason = state.newVersion ? "no version known from before to compare with"
                                                 : "no version read afterwards";
            } else if (device.result == DeviceResult::InterruptedAfterUpload) {
                device.reason = "the device has the whole image: verify it";
            }
            events.emplace_back(BoardEvent::Kind::DeviceDone, state.row);
            break;
        // Both kinds have already returned above; the cases only name them for the switch.
        case RunEventKind::RunFinished:
        case RunEventKind::RunStopped:
            break;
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
            case DeviceResult::InterruptedAfterUpload:
                ++counts.interruptedAfterUpload;
                break;
            case DeviceResult::AlreadyCurrent:
                ++counts.alreadyCurrent;
                break;
            case DeviceResult::NotDone:
                // notDone is split into the two counts below it, so they must not be added to it
                // again. Of 10 devices with 6 upgraded, 1 failed, 2 under way and 1 waiting,
                // notDone is 3, inFlight 2 and notStarted 1.
                ++counts.notDone;
                (device.started ? counts.inFlight : counts.notStarted) += 1;
                break;
        }
    }
    return counts;
}

int ExitStatusFor(const BoardCounts& counts, int interruptSignal) {
    // A signal outweighs the counts, even if every device succeeded. SIGINT (2) gives 130 and
    // SIGTERM (15) gives 143, as shells report them.
    if (interruptSignal != 0) {
        return 128 + interruptSignal;
    }
    const int succeeded = counts.upgraded + counts.alreadyCurrent;
    // An empty board gives 1, not 0. With 5 devices, 4 upgraded and 1 already current give 0; if
    // one is unchanged or not verified instead, the status is 1.
    return counts.devices > 0 && succeeded == counts.devices ? 0 : 1;
}

}  // namespace plinvar
