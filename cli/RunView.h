#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "run/RunEvents.h"
#include "run/RunLedger.h"
#include "run/RunPolicy.h"
#include "text/CredentialMask.h"

namespace plinvar {

// What the board keeps of one device besides the ledger's state: its list texts, cleaned for
// showing once, and how far the upload was told.
struct ShownDevice {
    std::string address;
    std::string description;
    int uploadTenths = 0;  // the last 10 % step of the upload told
};

// What is worth telling about one change.
struct ViewChange {
    enum class Kind {
        RunBegan,       // the run is under way: how it watches restarts (event.echoAvailable)
        DeviceTaken,    // the run took up the device
        VersionRead,    // a version query ended
        UploadPercent,  // the upload passed another 10 %
        StageChanged,   // the device is in another stage
        Waiting,        // the device is still waited for (restart or answer)
        DeviceDone,     // the device's turn is over
        RunEnded,       // the run passed its last device
        Rollout,        // news of the run's waves and window: see `news`
    };
    explicit ViewChange(Kind kind_, int row_ = -1) : kind(kind_), row(row_) {}

    Kind kind;
    int row = -1;
    bool newVersion = false;  // VersionRead: "N" rather than "O"
    // The run's event that made the change: a batch of changes is shown after the whole batch
    // is on record, each change as the device then stood (`event.device`).
    RunEvent event;

    const DeviceState& State() const { return event.device; }
    // Waiting: how long the device's stage has lasted.
    std::chrono::milliseconds Waited() const { return event.at - event.device.stageStartedAt; }
};

// The main thread's picture of the run: the run's ledger, fed by the run's events, and the
// texts the screen needs of each device, cleaned for showing. Renderers read each device's
// state from the ledger and ask here for its words.
class RunView {
public:
    RunView(const std::vector<Device>& devices, CredentialMask shown);

    // Every event of the run with this id counts; others are passed over.
    void BeginRun(RunId run, const std::vector<WaveSize>& waves = {});
    std::vector<ViewChange> Apply(const RunEvent& event);

    // The devices in list order (the ledger's), by row.
    int Rows() const { return static_cast<int>(m_shown.size()); }
    const ShownDevice& Shown(int row) const { return m_shown[static_cast<std::size_t>(row)]; }
    // What the run told of the device so far; none before it took the device up.
    const DeviceState* State(int row) const;
    // How the device stands in the run: not started, in flight (interrupted, should the run
    // end now) or how its turn ended.
    Outcome OutcomeOf(int row) const;
    const RunLedger& Ledger() const { return m_ledger; }
    const CredentialMask& Mask() const { return m_mask; }
    RunCounts Counts() const { return m_ledger.Counts(); }
    // The run stopped taking up devices at its failure cap: that many failed.
    void NoteFailureCap(int cap) { m_failureCap = cap; }
    std::optional<int> FailureCap() const { return m_failureCap; }
    // The rollout as it stands, for a status line: "wave 2", "waiting for the maintenance
    // window ...", "window closes 04:00"; empty for a run without waves or window.
    std::string RolloutNote(std::chrono::system_clock::time_point now) const;
    // The rollout's news in words, as a line of its own.
    static std::string RolloutWords(const RunEvent& news);
    // The window the run works in, for RolloutNote.
    void SetWindow(std::optional<RunWindow> window) { m_window = window; }
    // The stage as a person reads it, without the upload's percent ("Upload firmware",
    // "Upgrade ...", a failure's reason).
    std::string StageLine(const DeviceState& device) const;
    // The same with the percent while uploading ("Upload firmware 40%"), none at 0 %.
    std::string ProgressText(const DeviceState& device) const;
    // The same with the time a wait has lasted, `runTime` into the run:
    // "Wait for response ... 1 min 10 s".
    std::string ProgressText(const DeviceState& device, std::chrono::milliseconds runTime) const;
    // Why the device failed, was not verified or not flashed, as the report says it; empty
    // when there is nothing to say. Masked and cleaned.
    std::string Reason(const DeviceState& device) const;
    // A version as read: empty when not read (yet), "N/A" when the device did not answer.
    // Masked and cleaned.
    std::string VersionText(const DeviceState& device, VersionSlot which) const;
    // The version itself (none: not read, or no answer), masked and cleaned.
    std::optional<std::string> Version(const DeviceState& device, VersionSlot which) const;
    // What the device reported as its model; none when the run did not ask.
    std::optional<std::string> ModelText(const DeviceState& device) const;
    // The file name of the image chosen for it; none before one is.
    std::optional<std::string> ImageText(const DeviceState& device) const;

private:
    // What is worth telling of a device's own event.
    std::vector<ViewChange> ChangesOf(const RunEvent& event, std::size_t at);
    CredentialMask m_mask;
    RunLedger m_ledger;
    std::vector<ShownDevice> m_shown;  // one per ledger entry, in its order
    std::optional<int> m_failureCap;
    int m_wave = 0;  // the wave of the last device taken up
    bool m_waitingForWindow = false;
    std::optional<RunWindow> m_window;
};

}  // namespace plinvar
