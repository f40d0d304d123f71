#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CampaignReport.h"
#include "cli/CliOptions.h"
#include "devices/Device.h"
#include "devices/DeviceList.h"
#include "run/RetryPlan.h"
#include "text/CredentialMask.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

class StopSignal;

// What an upgrade works on, loaded and checked once, the same way for a run and for its dry
// run: the list, the devices a retry takes from it, and the image.
struct RunInputs {
    CredentialMask shown;         // every credential of the list
    std::vector<Device> devices;  // the devices the run takes up, in list order
    // Lines of the list that gave no device: the run cannot end as complete.
    std::vector<SkippedLine> skipped;
    RetryPlan retry;  // empty without --retry-failed
    // Devices the retried report names that the list lacks: they cannot be run.
    bool missingFromList = false;
    // The run's one image, or with images by model the first of them.
    std::shared_ptr<const FirmwareImage> image;
    // The run's policy: the options' own, with the images by model (--model, --image,
    // --campaign) loaded and checked.
    RunPolicy policy;
};

// Loads and checks the inputs of an upgrade; none when one of them is unusable (an input
// error, exit status 2), and `err` then says why. Lines skipped from the list, and devices to
// retry that the list lacks, are told on `err` as they are found.
// A load that `stop` ends gives none without a word.
std::optional<RunInputs> LoadRunInputs(const CliOptions& options, std::FILE* err,
                                       const StopSignal* stop = nullptr);

// Whether the report would be written over one of the command's own inputs; `err` then names
// it.
bool ReportOverwritesAnInput(const CliOptions& options, std::FILE* err);

// A retry whose devices all succeeded already: says so on `out` and gives the exit status
// (1 when the list lacks devices to retry or lost lines, which `err` names again).
int NothingToRetry(const CliOptions& options, const RunInputs& inputs, std::FILE* out,
                   std::FILE* err);

// Whether this machine lets a run send ICMP echo, asked of the system: for the dry run, which
// starts no run to ask. A run says it in its first event.
bool EchoAllowedHere();

// The lines that say how restarts are watched, on `err`: the longest wait per device for these
// settings and, without echo, a warning that every restart wait is a fixed time.
void TellRestartWatch(const CliOptions& options, const RunPolicy& policy, bool echoAvailable,
                      std::FILE* err);

// The header of the run's record: the image, the settings, the list's skipped lines.
ReportRun RunRecordHeaderFor(const CliOptions& options, const RunInputs& inputs,
                             const RunPolicy& policy,
                             std::chrono::system_clock::time_point started);

// The line that opens a run and its dry run on standard error: the image (name, size,
// SHA-256), the devices and how many at once, and the options that change what is done.
std::string RunHeaderText(const CliOptions& options, const RunInputs& inputs, std::size_t devices);

}  // namespace plinvar
