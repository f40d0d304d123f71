#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/RunEvents.h"
#include "cli/ShownText.h"

namespace plinvar {

class DeviceTable;

// How a device's turn ended, as the summary and the exit status count it.
enum class DeviceResult {
    NotDone,      // the run never finished this device (interrupted)
    Upgraded,     // a new version was read and differs from the old one
    Unchanged,    // the version read afterwards is the old one
    NotVerified,  // the image went through but no version could be read afterwards
    Failed,       // the upload did not go through
};

const char* DeviceResultName(DeviceResult result);
DeviceResult ClassifyOutcome(const DeviceOutcome& outcome);

// One device as the command line shows it. Every text but the caption is cleaned for showing.
struct DeviceView {
    std::string address;
    std::string description;
    std::string caption;  // the progress cell's caption as set: show it through the board
    std::int32_t percent = 0;
    std::string oldVersion;  // the cells "O" and "N" as they read
    std::string newVersion;
    bool started = false;
    bool finished = false;
    DeviceResult result = DeviceResult::NotDone;
    std::optional<std::string> outcomeOld;  // from the outcome: none when not read
    std::optional<std::string> outcomeNew;
    std::string reason;    // for Failed and NotVerified
    int uploadTenths = 0;  // the last 10 % step reported
};

// What is worth telling about one change.
struct BoardEvent {
    enum class Kind {
        DeviceTaken,    // the run took up the device
        VersionRead,    // "O" or "N" got a text
        UploadPercent,  // the upload passed another 10 %
        StageChanged,   // the progress cell shows another stage
        DeviceDone,     // the device's turn is over
        RunEnded,       // the run passed its last device
        Refused,        // the run refused to start; `text` says why
    };
    explicit BoardEvent(Kind kind_, int row_ = -1) : kind(kind_), row(row_) {}

    Kind kind;
    int row = -1;
    bool newVersion = false;  // VersionRead: "N" rather than "O"
    std::int32_t percent = 0;
    std::string text;  // VersionRead: the version; StageChanged: the stage; Refused
};

struct BoardCounts {
    int devices = 0;
    int upgraded = 0;
    int unchanged = 0;
    int notVerified = 0;
    int failed = 0;
    int notDone = 0;
};

// The main thread's picture of the run, built from the queued run events.
class DeviceBoard {
public:
    DeviceBoard(const DeviceTable& table, ShownText shown);

    std::vector<BoardEvent> Apply(const RunEvent& event);

    const std::vector<DeviceView>& Devices() const { return m_devices; }
    BoardCounts Counts() const;
    // The text a device's progress shows now ("Upload firmware 40%", "Upgrade ...").
    std::string ProgressText(const DeviceView& device) const;
    // A stage's name without its percent ("Upload firmware").
    std::string StageName(const std::string& caption) const;

private:
    std::vector<BoardEvent> ApplyCell(const RunEvent& event, DeviceView& device);

    ShownText m_shown;
    std::vector<DeviceView> m_devices;
};

// 0 when every device was upgraded, 1 otherwise; 130 / 143 when interrupted by a signal.
int ExitStatusFor(const BoardCounts& counts, int interruptSignal);

}  // namespace plinvar
