#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/RunEvents.h"
#include "text/CredentialMask.h"

namespace plinvar {

class DeviceTable;

// How a device's turn ended, as the summary and the exit status count it: the run's verdict,
// or not done.
enum class DeviceResult {
    NotDone,                 // the run never finished this device (interrupted)
    Upgraded,                // a new version was read and differs from the known old one
    Unchanged,               // the device answered afterwards with its old version
    NotVerified,             // no version afterwards, or none known from before
    Failed,                  // the upload did not go through
    InterruptedAfterUpload,  // stopped once the device had the whole image: verify it
    AlreadyCurrent,          // it already ran the expected version: left untouched
};

const char* DeviceResultName(DeviceResult result);
DeviceResult ResultOf(const DeviceState& device);

// One device as the command line shows it. Every text is cleaned for showing.
struct DeviceView {
    std::string address;
    std::string description;
    std::optional<DeviceStage> stage;  // none until the run takes the device up
    std::int32_t percent = 0;
    std::optional<std::string> oldVersion;  // none: not read (yet), see the flags
    std::optional<std::string> newVersion;
    bool oldVersionRead = false;
    bool newVersionRead = false;
    bool started = false;
    bool finished = false;
    DeviceResult result = DeviceResult::NotDone;
    std::optional<Verdict> verdict;
    std::optional<DeviceFailure> failure;
    std::string reason;    // for Failed and NotVerified
    int uploadTenths = 0;  // the last 10 % step reported
    std::chrono::system_clock::time_point startedAt{};
    std::chrono::system_clock::time_point endedAt{};
    std::string imageSha256;  // of the image sent; empty before its upload
};

// What is worth telling about one change.
struct BoardEvent {
    enum class Kind {
        DeviceTaken,    // the run took up the device
        VersionRead,    // a version query ended
        UploadPercent,  // the upload passed another 10 %
        StageChanged,   // the device is in another stage
        DeviceDone,     // the device's turn is over
        RunEnded,       // the run passed its last device
    };
    explicit BoardEvent(Kind kind_, int row_ = -1) : kind(kind_), row(row_) {}

    Kind kind;
    int row = -1;
    bool newVersion = false;  // VersionRead: "N" rather than "O"
};

struct BoardCounts {
    int devices = 0;
    int upgraded = 0;
    int unchanged = 0;
    int notVerified = 0;
    int failed = 0;
    int interruptedAfterUpload = 0;
    int alreadyCurrent = 0;
    int notDone = 0;     // of which:
    int inFlight = 0;    // taken up and under way
    int notStarted = 0;  // never taken up
};

// The main thread's picture of the run, built from the run's events.
class DeviceBoard {
public:
    DeviceBoard(const DeviceTable& table, CredentialMask shown);

    std::vector<BoardEvent> Apply(const RunEvent& event);

    const std::vector<DeviceView>& Devices() const { return m_devices; }
    BoardCounts Counts() const;
    // The stage as a person reads it, without the upload's percent ("Upload firmware",
    // "Upgrade ...", a failure's reason); empty before the upload.
    std::string StageLine(const DeviceView& device) const;
    // The same with the percent while uploading ("Upload firmware 40%"), nothing at 0 %.
    std::string ProgressText(const DeviceView& device) const;
    // A version cell: empty when not read (yet), "N/A" when the device did not answer.
    static std::string VersionText(bool read, const std::optional<std::string>& version);

private:
    CredentialMask m_shown;
    std::vector<DeviceView> m_devices;
};

// 0 when every device was upgraded (or already current), 1 otherwise; 130 / 143 when interrupted by
// a signal.
int ExitStatusFor(const BoardCounts& counts, int interruptSignal);

}  // namespace plinvar
