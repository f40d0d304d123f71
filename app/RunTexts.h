#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "present/FailureWords.h"
#include "present/LongestWaitWords.h"
#include "present/StageWords.h"
#include "report/RunReport.h"
#include "run/DeviceState.h"
#include "run/LongestWait.h"
#include "run/UpgradeRun.h"
#include "text/CredentialMask.h"

namespace plinvar {

// Button captions.
inline constexpr const char* kCaptionStart = "Start";
inline constexpr const char* kCaptionStop = "Stop";

// Commands on the device table's context menu.
inline constexpr const char* kExportResultsCommand = "Export results...";
inline constexpr const char* kRetryFailedCommand = "Retry failed devices";
inline constexpr const char* kOpenReportCommand = "Open report...";
// Beside About on the window's and the table's context menus.
inline constexpr const char* kCampaignSettingsCommand = "Campaign settings...";

// Beside Start: the passes that read versions and write nothing to any device.
inline constexpr const char* kCheckVersionsCommand = "Check versions";
inline constexpr const char* kPlanCommand = "Plan";
// The status line after a pass, before the counts; and when Stop ended it early.
inline constexpr const char* kCheckLinePrefix = "Check versions: ";
inline constexpr const char* kPlanLinePrefix = "Plan, nothing written: ";
inline constexpr const char* kPassStoppedNote = " (stopped)";
// Rows of a pass not read: while it goes, and after Stop.
inline constexpr const char* kRowReadingVersion = "Reading version ...";
inline constexpr const char* kRowNotRead = "Not read";
// The campaign setting that leaves a device already on the expected version, as a plan names
// it.
inline constexpr const char* kSkipCurrentSetting = "the campaign's skip setting";
// The expected SHA-256 pasted beside the firmware path: refused when it is none, and said after
// the image's digest.
inline constexpr const char* kExpectedDigestUnusable =
    "The expected SHA-256 is not 64 hexadecimal digits.";
inline constexpr const char* kDigestAsExpected = " (as expected)";
inline constexpr const char* kDigestNotExpected = " (not the expected SHA-256)";
inline constexpr const char* kDigestPastedUnusable = " (the expected SHA-256 is not 64 hex digits)";
// The list's facts once loaded: "30 devices", "30 devices, 2 lines skipped".
std::string ListCountText(std::size_t devices, std::size_t skipped);
// "Reading versions: 3 of 10 read" while a pass goes.
std::string ReadingVersionsLine(int read, int devices);

// The progress cell's own phrasings beside the stage words both front ends share: the write
// request sent, and the short form of a device that answered before the upload and not after.
inline constexpr const char* kStageRequestingWrite = "Upload firmware 0%";
inline constexpr const char* kStageNotBack = "Device not back after upload";
// Rows of a run that it has not taken up: while it goes, and once it is over.
inline constexpr const char* kRowWaitingTurn = "Waiting for its turn";
inline constexpr const char* kRowNotStarted = "Not started";
// Written on the row a run was on when Stop ended it.
inline constexpr const char* kStageStopped = "Stopped";
inline constexpr const char* kStageStoppedAfterUpload = "Stopped after upload, verify device";

// The status line of a run that cannot watch restarts by echo.
inline constexpr const char* kStatusNoEcho =
    "No ICMP echo: each device's restart wait is a fixed 3 minutes; see README";

// Added to the summary when the run's report could not be kept in the history.
inline constexpr const char* kStatusNoHistory = " (not kept in the history)";
// The status line's tip then: why.
std::string HistoryNotKeptMessage(const std::string& error);

// Said below the retry's question when skip-current applies: such devices are not written.
std::string RetrySkipsCurrentNote(const std::string& expectVersion);

// Asked before closing the window stops a run.
inline constexpr const char* kQuestionStopAndClose =
    "An upgrade is under way. Stop it and close the window?";

// Asked before a list chosen during a run replaces the one the run takes its devices from.
// Another image chosen while a run by model goes: the run keeps the images it started with.
inline constexpr const char* kFirmwareDuringRunByModel =
    "This run sends each model the image it started with. Choose another image once it has "
    "ended.";
inline constexpr const char* kQuestionLoadListDuringRun =
    "A run is under way. Load the new list? The run goes on with its devices not yet taken up.";

// The words on a device's progress bar: its stage ("Upload firmware 40%", nothing while the
// upload stands at 0 %), or how its turn ended. A device's own message in it is masked.
// Given how far into its run it is now, a wait says how long it has lasted: "Upgrade ... 42 s".
std::string ProgressCaption(const DeviceState& device, const CredentialMask& mask,
                            std::optional<std::chrono::milliseconds> runTime = std::nullopt);

// The campaign line's part on how long a device that never comes back holds its place is
// LongestWaitText (present/LongestWaitWords); its tip: what the longest wait is made of.
std::string LongestWaitTip(const LongestWait& longest);

// The words on the bar of a device an opened record tells of: the caption a run here would
// end it with, or the record's reason where a failure's own words are only there.
std::string RecordedCaption(const ReportEntry& recorded, Outcome outcome);
// Its tooltip: the record's reason, and which record it comes from.
std::string RecordedTip(const ReportEntry& recorded, const std::string& recordName);

// What a row's progress cell means, said plainly for its tooltip: the captions are short and
// some are the system's fixed words ("Upgrade ..." is the restart). In a campaign by model it
// names the image the device's model chose.
std::string ProgressTip(const DeviceState& device, const std::string& caption);
// A version cell's tooltip: what "N/A" means; empty for a version read.
std::string VersionTip(bool read, const std::optional<std::string>& version, bool isNew);

// Export refused over one of the run's own files.
inline constexpr const char* kExportOverFirmware = "the firmware file";
inline constexpr const char* kExportOverDeviceList = "the device list";
std::string ExportOverInputMessage(const char* input, const std::string& path);

// The status line's warning for a device list other users may read.
std::string ReadableListWarning(const std::string& path);

// The status line's note for a chosen firmware file that cannot be sent; Start waits for
// another.
std::string FirmwareProblemNote(const std::string& error);

// Why an image cannot be sent with the campaign's block size: "70000 bytes; with block size 8
// a firmware image has at most 262135 bytes".
std::string ImageTooLargeForBlockSize(std::size_t size, int blockSize, std::size_t limit);

// Asked before a run when the last results are in no file yet or devices already took the
// image here: "Start a run of 30 devices with fw-2.0.bin (SHA-256 1d1801f753cc...)?"
std::string StartQuestion(int devices, const std::string& imageName, const std::string& sha256);
// Its reasons, beneath it.
std::string AlreadyTookImageNote(int devices);
// `historyPath` empty: the history kept no record of the last run.
std::string UnexportedResultsNote(const std::string& historyPath);

// Asked at Start when the expected version was set for another image than the chosen one.
std::string ExpectedVersionQuestion(const std::string& expected, const std::string& imageName);
// What it was set for; names and digests empty when no image was chosen then.
std::string ExpectedVersionOrigin(const std::string& expected, const std::string& forName,
                                  const std::string& forSha256, const std::string& imageName,
                                  const std::string& imageSha256);
std::string ExpectAnswer(const std::string& expected);
inline constexpr const char* kAnswerNoExpectedVersion = "Run without it";

// The start of an image's SHA-256, enough to tell two images apart at a glance.
std::string ShortSha256(const std::string& sha256);

// The Start button's tooltip while it cannot be pressed.
inline constexpr const char* kStartNeedsFiles =
    "Start needs a usable firmware file and a device list with devices";

// Asked before closing the window drops the last run's results.
// `historyPath` empty: the history kept no record of the run.
std::string UnsavedResultsQuestion(const std::string& historyPath);
inline constexpr const char* kAnswerExport = "Export";
inline constexpr const char* kAnswerCloseAnyway = "Close anyway";

// Open report... refuses a record while a run goes: the table is the run's.
inline constexpr const char* kOpenRecordDuringRun =
    "A run is under way: open the report when it has ended.";
// A record that cannot be read, or is no run's record: "Cannot use the report X: why."
std::string CannotUseRecordMessage(const std::string& path, const std::string& error);

// The message box for a refused Start; empty when the window shows none.
std::string RefusalMessage(StartRefusal refusal);
// A wrong-model device's cell: "Wrong model: " and the reason it was not flashed.
std::string WrongModelCaption(std::string reason);
// Why an image by model cannot be used, as a sentence: plinvar-cli's words with a capital.
std::string ImagesRefusalMessage(const std::string& words);

}  // namespace plinvar
