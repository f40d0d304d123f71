#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/CampaignSettings.h"
#include "app/VersionPass.h"
#include "devices/DeviceList.h"
#include "report/RunHistory.h"
#include "run/Clock.h"
#include "run/DeviceLocks.h"
#include "run/DeviceServices.h"
#include "run/LongestWait.h"
#include "run/ReadVersions.h"
#include "run/RetryPlan.h"
#include "run/RunLedger.h"
#include "run/RunPolicy.h"
#include "run/RunTiming.h"
#include "run/UpgradeRun.h"
#include "text/CredentialMask.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

// The window's passes that read every listed device's version and write nothing to any
// device: the inventory (Check versions), and the plan (what Start would do to each).
enum class PassKind { Check, Plan };

// What the window starts and stops, over the run's ledger: the loaded device list, the
// chosen firmware image (read once per chosen file), the run, and what the runs told. It
// lives on the window's thread; the run's news reaches it there.
class RunController final : public QObject {
    Q_OBJECT

public:
    // `echoAllowed` forecasts whether a run could watch restarts by echo, for the figures
    // shown before one begins; a run's first event says how it really watches them.
    RunController(Clock& clock, DeviceServicesFactory makeServices, RunTiming timing,
                  std::function<bool()> echoAllowed);
    // Stops a run still under way and waits for its threads.
    ~RunController() override;

    // Loads a device list whole and then puts it in place of the current one; a run under
    // way takes the devices it has not taken up from the new list. What the ledger knows of
    // each device stays with its address.
    DeviceList LoadList(const std::string& path);
    // Reads and hashes the chosen image; a run under way sends it from its next device on.
    void ChooseFirmware(const std::string& path);

    // The settings of the runs started from now on.
    void SetCampaign(const CampaignSettings& campaign) { m_campaign = campaign; }
    const CampaignSettings& Campaign() const { return m_campaign; }
    // How a run's services follow the campaign's TFTP options; unset, the services given to
    // the constructor serve every run whatever the options (scripted ones in tests).

    // Whether each run's report is kept in the history folder (the default). With a record,
    // the run sends a device nothing before the record has had the news that took it up.
    void SetKeepHistory(bool keep);

    // Starts a run over every listed device with the campaign's settings.
    std::optional<StartRefusal> Start();
    // Starts a run of the listed devices whose last outcome is no success, with the
    // campaign's settings (so with skip-current a device now on the expected version is left
    // untouched); none when there is nothing to retry.
    std::optional<StartRefusal> RetryFailed();
    // Puts what an earlier record (a report, or a run's record in the history) says of its
    // devices in place of what is shown, so Retry can take up the devices it names as not done
    // with success; the retry's record carries its other entries over. Refused during a run,
    // for a record another run still keeps, or one that cannot be used: the words why.
    std::optional<std::string> OpenRecord(const std::string& path);
    // The opened record's name; empty when none is opened, or a run has begun since.
    const std::string& OpenedRecordName() const { return m_openedName; }
    // The name of the record last opened, whose entries the rows no run has told of show.
    const std::string& RecordName() const { return m_recordName; }
    // The devices to retry that the opened record names and the loaded list lacks.
    std::vector<DeviceAddress> RetryMissingFromList() const;
    // The devices another run held when Start refused them (StartRefusal::DevicesHeld).
    const std::vector<HeldDevice>& HeldElsewhere() const { return m_heldElsewhere; }
    // Why Start, Retry or Plan refused the campaign's images by model
    // (StartRefusal::ImagesUnusable), in plinvar-cli's words.
    const std::string& ImagesRefusal() const { return m_imagesRefusal; }
    // The devices RetryFailed would run, counted by their last outcome.
    RunCounts RetryCounts() const;
    void Stop();

    // Check versions: reads every listed device's version through the run's services, off
    // this thread, writing nothing to any device; the rows show each answer as it comes, in
    // list order. Plan: the same read, each answer judged as Start would judge it with the
    // campaign's settings. Refused without devices and during a run or another pass.
    std::optional<StartRefusal> CheckVersions();
    std::optional<StartRefusal> PlanRun();
    // Asks no further device; what was read stays shown.
    void StopPass();
    bool IsReading() const { return m_pass.IsReading(); }
    // The pass whose answers the rows show; none once a run, a list or a record replaced them.
    std::optional<PassKind> ShownPass() const { return m_passKind; }
    // Whether a ledger entry is one the shown pass reads; and what it read of it (null: not
    // read, yet or at all).
    bool InPass(std::size_t entry) const;
    const VersionRead* PassReadOf(std::size_t entry) const;
    // The wave a run would take the device of a ledger entry up in (from 1); none without
    // waves, or for a device the shown pass does not read.
    std::optional<int> PassWaveOf(std::size_t entry) const;
    // The settings the shown pass judged its answers by.
    const RunPolicy& PassPolicy() const { return m_passPolicy; }
    // The shown pass's answers as an inventory report, one entry per device it was to read.
    std::vector<ReportEntry> InventoryEntries() const;

    // The answer to WaveEnded's question: whether the run's next wave starts.
    void ContinueAfterWave(bool goOn);

    bool IsRunning() const { return m_run->IsRunning(); }
    // Whether the run under way sends images by model: it keeps the images it started with.
    bool IsRunningByModel() const { return m_run->IsRunning() && m_runByModel; }
    bool HaveResults() const { return m_haveResults; }
    const std::string& FirmwarePath() const { return m_firmwarePath; }
    const std::string& DeviceListPath() const { return m_deviceListPath; }
    // What the last list load has to say of the campaign's credentials file: why it could
    // not be used, or its warnings (a weak protocol named); empty when all is well.
    const std::vector<std::string>& CredentialsNotes() const { return m_credentialsNotes; }
    // The chosen image as read; null before one is chosen.
    const FirmwareImage* Image() const { return m_image.get(); }
    const std::vector<Device>& Devices() const { return m_devices; }
    const RunLedger& Ledger() const { return m_ledger; }
    // Every text from a device goes through this before it is shown.
    const CredentialMask& Mask() const { return m_mask; }
    // Why the chosen image cannot be sent to any device with the campaign's TFTP options, in
    // the window's words; none when it can, or when no image is chosen.
    std::optional<std::string> ImageProblem() const;
    // How many listed devices took the chosen image whole in a run of this window.
    int DevicesThatTookImage() const;
    // The SHA-256 of the image chosen when the last run started.
    const std::string& RunImageSha256() const { return m_runImageSha256; }

    // "Upgrading device 2 of 5 ..." during a run (or, without echo, why every restart wait
    // takes its fixed time), the summary after it.
    std::string StatusLine() const;
    // The status line's tooltip: all of it, and the progress when the line is the echo's note.
    std::string StatusTip() const;
    // How far into the current or last run it is now, on the run's clock: the stages of its
    // devices count from there.
    std::chrono::milliseconds RunTime() const;
    // The longest a device holds its place after its upload: in the run under way, as the run
    // said it watches restarts; otherwise in a run started now with the campaign's settings.
    LongestWait LongestWaitNow() const;
    // How much of that a device of the run under way may still take; none when it is not
    // waiting after its upload.
    std::optional<std::chrono::milliseconds> WaitLeftOf(const DeviceState& device) const;
    // The export of every listed device, and of every device a run touched besides.
    std::vector<ReportEntry> ResultEntries() const;
    // Lines of the loaded list that gave no device.
    const std::vector<SkippedLine>& ListSkippedLines() const { return m_listSkipped; }
    // Lines of the list the current or last run took its devices from that gave no device.
    const std::vector<SkippedLine>& RunSkippedLines() const { return m_runSkipped; }
    // The last run's record in the history: the file written, or why none was (both empty
    // when none was asked for).
    const HistoryRecord& History() const { return m_history; }

signals:
    void ListReplaced();
    void EntryChanged(int entry);
    void DeviceTaken(int entry);
    void RunStateChanged();
    // A wave of a run that asks between waves has met its threshold and another follows:
    // the person is to be asked (ContinueAfterWave). `results` in the window's words.
    void WaveEnded(const QString& results, int nextWave);

private:
    class EventForwarder;

    // Starts a run over `devices`; a retry's record carries over `carry`'s other entries.
    std::optional<StartRefusal> StartWith(std::vector<Device> devices, RunPolicy policy,
                                          std::optional<RetryPlan> carry);
    // Reads and judges the campaign's images by model into `policy`, as plinvar-cli loads
    // them before any device: the chosen image for each model of the settings, then each
    // further image. Refused (ImagesRefusal) when one of them cannot be used.
    std::optional<StartRefusal> TakeImagesByModel(RunPolicy& policy);
    // The last run's summary line, with the failure cap when it left devices untaken.
    std::string Summary() const;
    // The campaign's counts for the status line: every listed device by its last outcome,
    // with the time left of a run under way; after a run, only when it was not the whole
    // list.
    std::string CampaignPart() const;
    struct EventBatch;
    // Takes a batch of the run's events into the ledger, keeps the record of it, then shows
    // it, and lets the lanes that wait for the record go on.
    void ApplyRunEvents();
    // The run's own news (how it watches restarts, its end, its waves and window) into the
    // ledger and the batch.
    void TakeRunNews(const RunEvent& event, EventBatch& batch);
    // What the window keeps of a run it has just started.
    void NoteRunStarted(const RunPolicy& runPolicy, std::chrono::system_clock::time_point startedAt,
                        std::chrono::milliseconds startedOnClock);
    // A device's event into the ledger; notes its row to show and, if worth it, to record.
    void TakeDeviceEvent(const RunEvent& event, EventBatch& batch);
    // Redraws the batch's rows; at the run's end, every row it left in flight.
    void ShowBatch(const EventBatch& batch);
    void RebuildMask();
    std::optional<StartRefusal> StartPass(PassKind kind);
    // Takes the pass's answers into the rows.
    void ApplyPassReads();
    // Stops the pass and forgets its answers: what the rows show comes from elsewhere now.
    void ForgetPass();
    // The status line of the shown pass.
    std::string PassLine() const;
    // The run's record in the history, kept as the run goes (as plinvar-cli keeps its report):
    // made when the run starts, the entries at `changed` (ledger indexes) rewritten in place
    // with one flush, and marked complete when the run ends.
    void StartHistory(const RunLedger& ledger, std::chrono::system_clock::time_point startedAt,
                      const RunPolicy& policy);
    // Rewrites the history record's slots of these entries in place; at the end of the run,
    // with the devices it left interrupted and the header marked complete.
    void NoteHistory(std::vector<std::size_t> changed, bool ended);
    std::vector<ReportEntry> HistoryEntries(const RunLedger& ledger);

    std::vector<Device> m_devices;
    std::vector<SkippedLine> m_listSkipped;  // lines of the loaded list that gave no device
    std::vector<SkippedLine> m_runSkipped;   // the same of the list the run took devices from
    std::shared_ptr<const FirmwareImage> m_image;
    std::string m_firmwarePath;
    std::string m_deviceListPath;
    std::vector<std::string> m_credentialsNotes;
    RunLedger m_ledger;
    CredentialMask m_mask;

    bool m_haveResults = false;            // a run has ended
    bool m_stopped = false;                // the last run was stopped
    int m_runTaken = 0;                    // devices the current run took up
    int m_runParallel = 1;                 // devices the current run has in flight at most
    std::optional<int> m_runMaxFailures;   // the current run's failure cap
    std::optional<RunWindow> m_runWindow;  // the window the current run works in
    int m_runWave = 0;                     // the wave of the device last taken up
    bool m_waitingForWindow = false;       // the run waits for its window to open
    std::chrono::steady_clock::time_point m_runStarted{};
    Clock& m_clock;
    std::chrono::milliseconds m_runStartedOnClock{};
    std::function<bool()> m_echoAllowed;
    bool m_echoMissing = false;  // the current run waits fixed times for restarts
    std::optional<std::chrono::milliseconds> m_runDeviceTimeout;  // the current run's
    RunTiming m_timing;
    LongestWait m_runLongestWait;  // of the current or last run
    std::chrono::milliseconds m_runElapsed{};
    std::string m_runImageSha256;
    std::chrono::system_clock::time_point m_runStartedAt{};
    CampaignSettings m_campaign;
    bool m_keepHistory = true;
    HistoryRecord m_history;
    // What the next retry carries over: the opened record, or the last run's in the history.
    std::optional<RetryPlan> m_carryFrom;
    std::optional<RetryPlan> m_runCarry;  // what the run's record carries over
    // The devices the run under way retries; none for a run of the whole list.
    std::optional<std::vector<DeviceAddress>> m_runRetries;
    std::string m_openedName;
    std::string m_recordName;
    std::optional<LiveReport> m_historyFile;
    std::optional<HeldLock> m_historyLock;  // while the run keeps its record, as a report's
    ReportRun m_historyRun;
    std::unordered_map<std::string, std::size_t> m_historySlot;  // address -> slot
    std::vector<HeldDevice> m_heldElsewhere;
    std::string m_imagesRefusal;
    bool m_runByModel = false;  // the current run sends images by model
    // Each image's SHA-256 with the addresses (their numbers) that took it whole here.
    std::unordered_map<std::string, std::unordered_set<std::uint32_t>> m_tookImage;

    DeviceServicesFactory m_makeServices;  // the run's, for the passes
    std::optional<PassKind> m_passKind;
    RunPolicy m_passPolicy;
    std::vector<Device> m_passDevices;
    std::vector<std::optional<VersionRead>> m_passReads;       // by row of m_passDevices
    std::unordered_map<std::size_t, std::size_t> m_passRowOf;  // ledger entry -> pass row
    std::vector<int> m_passWaves;                              // by pass row; empty without waves
    bool m_passStopped = false;
    VersionPass m_pass;

    // Declared last so they go first: the run before the forwarder it reports to.
    std::unique_ptr<EventForwarder> m_forwarder;
    std::unique_ptr<UpgradeRun> m_run;
};

}  // namespace plinvar
