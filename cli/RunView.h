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

// One device as the command line shows it. Every text is cleaned for showing.
struct DeviceView {
    std::string address;
    std::string description;
    std::optional<DeviceStage> stage;  // none until the run takes the device up
    std::optional<Outcome> endedAs;    // from the change of stage that ended its turn
    std::int32_t percent = 0;
    std::optional<std::string> oldVersion;  // none: not read (yet), see the flags
    std::optional<std::string> newVersion;
    bool oldVersionRead = false;
    bool newVersionRead = false;
    bool started = false;
    bool finished = false;
    Outcome outcome = Outcome::NotStarted;  // in flight: Interrupted, until it ends
    std::optional<DeviceFailure> failure;
    std::string reason;    // for Failed and NotVerified
    int uploadTenths = 0;  // the last 10 % step reported
    std::chrono::system_clock::time_point startedAt{};
    std::chrono::system_clock::time_point endedAt{};
    std::string imageSha256;  // of the image sent; empty before its upload
    // What it reported as its model (none: not asked) and the image chosen for it (empty:
    // none yet, or none at all).
    std::optional<std::string> model;
    std::string image;
    // When the stage began, how far into the run (see RunEvent::at), and what its wait has
    // tried: echo attempts or version queries.
    std::chrono::milliseconds stageStartedAt{};
    std::int32_t waitAttempts = 0;
    std::chrono::milliseconds waited{};  // the stage's length at its last Waiting event
    int wave = 0;                        // the wave it was taken up in; 0 without waves
};

// What is worth telling about one change.
struct ViewChange {
    enum class Kind {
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
    // The device as this change left it: a batch of changes is shown after the whole batch
    // is on record, each change as it happened.
    DeviceView device;
    RunEvent news;  // Rollout: the run's event (WindowWait, WaveEnded, RunHalted)
};

// The main thread's picture of the run: the run's ledger, fed by the run's events, and each
// device's texts cleaned for showing.
class RunView {
public:
    RunView(const std::vector<Device>& devices, CredentialMask shown);

    // Every event of the run with this id counts; others are passed over.
    void BeginRun(RunId run, const std::vector<WaveSize>& waves = {});
    std::vector<ViewChange> Apply(const RunEvent& event);

    const std::vector<DeviceView>& Devices() const { return m_devices; }
    const RunLedger& Ledger() const { return m_ledger; }
    const CredentialMask& Mask() const { return m_shown; }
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
    // "Upgrade ...", a failure's reason); empty before the upload.
    std::string StageLine(const DeviceView& device) const;
    // The same with the percent while uploading ("Upload firmware 40%"), none at 0 %.
    std::string ProgressText(const DeviceView& device) const;
    // The same with the time a wait has lasted, `runTime` into the run:
    // "Wait for response ... 1 min 10 s".
    std::string ProgressText(const DeviceView& device, std::chrono::milliseconds runTime) const;
    // A version cell: empty when not read (yet), "N/A" when the device did not answer.
    static std::string VersionText(bool read, const std::optional<std::string>& version);

private:
    // What a device's own event changes of its row, and what is worth telling of it.
    std::vector<ViewChange> ApplyToDevice(const RunEvent& event, std::size_t at);
    // A new stage (and with it the image sent, a failure and its reason) into the row.
    void TakeStage(DeviceView& device, const DeviceState& state) const;
    CredentialMask m_shown;
    RunLedger m_ledger;
    std::vector<DeviceView> m_devices;  // one per ledger entry, in its order
    std::optional<int> m_failureCap;
    int m_wave = 0;  // the wave of the last device taken up
    bool m_waitingForWindow = false;
    std::optional<RunWindow> m_window;
};

}  // namespace plinvar
