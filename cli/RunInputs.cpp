/*
 * Turns the command's options into inputs that are loaded and checked before a run starts, and
 * words what the command line tells about them. LoadRunInputs works in a fixed order: report
 * clash, device list, retry selection, then the images; the first unusable input ends the load.
 * The RunInputs it gives then feed the opening line, the record header and the answer for a retry
 * with nothing left. Both ways to an image, one file or images by model, leave an image in
 * `inputs.image`, which the record header reads.
 */
#include "cli/RunInputs.h"

#include <algorithm>
#include <filesystem>

#include "cli/CampaignFile.h"
#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/RunGuards.h"
#include "cli/Warnings.h"
#include "platform/EchoSocket.h"
#include "platform/Interrupt.h"
#include "present/ImageWords.h"
#include "present/LongestWaitWords.h"
#include "present/ModelImages.h"
#include "present/ReportOverInput.h"
#include "present/RolloutWords.h"
#include "run/ExitStatus.h"
#include "run/ModelRule.h"
#include "run/RunRecordHeader.h"
#include "text/DurationText.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// Why the image cannot be sent, or none. The run would fail every device on it, so it is
// refused before any device is touched.
std::optional<std::string> FirmwareProblem(const FirmwareImage& image,
                                           const TransferOptions& transfer) {
    return ImageUnusableWords(image, transfer, "--blksize");
}

// The listed devices that the plan retries, in list order. Devices to retry that the list
// lacks cannot be run: `err` names them, in the report's order, and `missing` says there were
// some.
std::vector<Device> SelectDevices(const std::vector<Device>& listed, const RetryPlan& plan,
                                  std::FILE* err, bool& missing) {
    RetrySelection selection = SelectForRetry(listed, plan.toRetry);
    // Kept beyond the warning, because NothingToRetry turns it into exit status 1 even when no
    // device is left to run.
    missing = !selection.missing.empty();
    if (missing) {
        Warn(err, MissingFromListText(selection.missing));
    }
    // A member of a local object is not moved on return by itself: without std::move the whole
    // vector would be copied.
    return std::move(selection.devices);
}

// The images of --image or --campaign, each checked before any device: a campaign that
// cannot send one of its images, or names two for one model, is refused whole.
bool LoadImagesByModel(const CliOptions& options, RunInputs& inputs, std::FILE* err) {
    // Both sources fill one list, so the same checks and the same loader serve them. Entries from
    // --image carry no digest and no version of their own.
    std::vector<NamedModelImage> named;
    for (const CliOptions::ModelImage& image : options.imagesByModel) {
        named.push_back({image.model, image.path, {}, std::nullopt});
    }
    if (!options.campaignPath.empty()) {
        const CampaignFile campaign = ReadCampaignFile(options.campaignPath);
        if (!campaign.error.empty()) {
            std::fprintf(err, "plinvar-cli: cannot use the campaign file %s: %s\n",
                         CleanOwnField(options.campaignPath).c_str(),
                         CleanOwnField(campaign.error).c_str());
            return false;
        }
        for (const CampaignImage& image : campaign.images) {
            // One entry per model, not per image: an image listed for models A and B gives two
            // entries with the same path, digest and expected version.
            for (const std::string& model : image.models) {
                named.push_back({model, image.path, image.sha256, image.expectVersion});
            }
        }
    }
    const char* from = options.campaignPath.empty() ? "--image" : "the campaign file";
    for (const NamedModelImage& entry : named) {
        // An image may rely on the run-wide version: with --expect-version given, no entry can
        // fail here; without it, the first entry lacking its own version refuses the whole run.
        // The test comes before the loader, so no image is read in vain.
        if (options.policy.skipCurrent && !entry.expectVersion && !options.policy.expectVersion) {
            std::fprintf(err,
                         "plinvar-cli: --skip-current needs the version that is current: "
                         "expect_version for image %s, or --expect-version V\n",
                         CleanOwnField(entry.path).c_str());
            return false;
        }
    }
    std::string error;
    auto images = LoadModelImages(named, options.policy.transfer, {from, "--blksize"}, error);
    if (!images) {
        std::fprintf(err, "plinvar-cli: %s\n", error.c_str());
        return false;
    }
    inputs.policy.imagesByModel = std::move(*images);
    // The first image stands for the run wherever a single one is needed, as in the record header.
    inputs.image = inputs.policy.imagesByModel.front().image;
    return true;
}

}  // namespace

// The report is written before the first device, so a report over the image would be sent
// as the firmware. A retry's report may be the report it retries.
bool ReportOverwritesAnInput(const CliOptions& options, std::FILE* err) {
    const std::optional<RunInputFile> input =
        InputUnderReport(options.reportPath, options.firmwarePath, options.devicesPath);
    if (!input) {
        return false;
    }
    // Only two paths are compared with the report, so whatever is not the firmware image is worded
    // as the device list.
    const bool image = *input == RunInputFile::FirmwareImage;
    std::fprintf(err, "plinvar-cli: the report %s is %s %s: choose another report file\n",
                 CleanOwnField(options.reportPath).c_str(),
                 image ? "the firmware image" : "the device list",
                 CleanOwnField(image ? options.firmwarePath : options.devicesName).c_str());
    return true;
}

// The order of the steps matters: the report clash is tested while nothing has been read, and a
// retry narrows the device list before it is moved into `inputs`. A bad input and a load ended by
// `stop` give the same empty result; InputsNotLoadedStatus tells the two apart.
std::optional<RunInputs> LoadRunInputs(const CliOptions& options, std::FILE* err,
                                       const StopSignal* stop) {
    if (ReportOverwritesAnInput(options, err)) {
        return std::nullopt;
    }
    RunInputs inputs;
    std::optional<std::vector<Device>> devices =
        LoadDevicesForCommand(options.devicesPath, options.devicesText, options.devicesName,
                              options.credentialsPath, inputs.shown, err, &inputs.skipped, stop);
    if (!devices) {
        return std::nullopt;
    }
    if (!options.retryReportPath.empty()) {
        // The hold lasts as long as `reading`, that is to the end of this block: it covers reading
        // the plan and choosing the devices, but not loading the image.
        std::optional<HeldLock> reading;
        if (!HoldReportToRead(options.retryReportPath, options.reportPath, reading, err)) {
            return std::nullopt;
        }
        std::string error;
        auto plan = ReadRetryPlan(options.retryReportPath, error);
        if (!plan) {
            std::fprintf(err, "plinvar-cli: cannot use the report %s: %s\n",
                         CleanOwnField(options.retryReportPath).c_str(),
                         CleanOwnField(error).c_str());
            return std::nullopt;
        }
        inputs.retry = std::move(*plan);
        // The full list gives way to the retry's share: with A, B and C listed and B and D to
        // retry, B stays and D is told as missing.
        devices = SelectDevices(*devices, inputs.retry, err, inputs.missingFromList);
    }
    inputs.devices = std::move(*devices);
    // This has to come before the images: assigning the policy later would wipe the imagesByModel
    // filled in below.
    inputs.policy = options.policy;
    // Images by model end the load inside this block. The steps after it, with firmwarePath,
    // imageSha256 and models, serve the single image alone.
    if (!options.imagesByModel.empty() || !options.campaignPath.empty()) {
        if (!LoadImagesByModel(options, inputs, err)) {
            return std::nullopt;
        }
        return inputs;
    }
    // Read and hashed once: every device gets these bytes, the report names their digest.
    inputs.image = std::make_shared<const FirmwareImage>(LoadFirmwareImage(options.firmwarePath));
    const FirmwareImage& image = *inputs.image;
    // Tested before the digest, so an image that cannot be sent is reported as such and not as a
    // mismatch.
    if (const auto problem = FirmwareProblem(image, options.policy.transfer)) {
        std::fprintf(err, "plinvar-cli: cannot use the firmware image %s: %s\n",
                     CleanOwnField(options.firmwarePath).c_str(), problem->c_str());
        return std::nullopt;
    }
    // A published digest that does not match is a wrong or damaged download: no device gets it.
    if (!options.imageSha256.empty() && image.sha256 != options.imageSha256) {
        std::fprintf(
            err, "plinvar-cli: %s\n",
            ImageDigestMismatch(options.firmwarePath, image.sha256, options.imageSha256).c_str());
        return std::nullopt;
    }
    // The image is for these models only: the others get nothing.
    std::string error;
    for (const std::string& model : options.models) {
        // Every rule points at the image already loaded: two models give two entries but still one
        // copy of the bytes. The texts must be valid model rules by now, since the parse result is
        // dereferenced at once.
        inputs.policy.imagesByModel.push_back({*ParseModelRule(model, error), inputs.image, {}});
    }
    return inputs;
}

// For a load that gave nothing, the interrupt decides: if it was raised, the status is built from
// its signal; if not, an input was unusable, its reason is already on `err`, and the usage status
// is enough.
int InputsNotLoadedStatus(const Interrupt& interrupt, std::FILE* err) {
    if (!interrupt.Raised()) {
        return kExitUsage;
    }
    std::fprintf(err, "plinvar-cli: stopped while reading the device list\n");
    return ExitStatusFor(interrupt.SignalNumber(), false);
}

int NothingToRetry(const CliOptions& options, const RunInputs& inputs, std::FILE* out,
                   std::FILE* err) {
    std::fprintf(out, "Nothing to retry: no device of the list is left to do in %s\n",
                 CleanOwnField(options.retryReportPath).c_str());
    // Devices the list lacks, or lines that gave none, are still to do.
    TellSkippedLinesAtEnd(inputs.skipped, options.devicesName, err);
    // The || binds before the ?:, so either cause alone gives 1. Status 0 needs a list that lacks
    // no device to retry and lost no line.
    return inputs.missingFromList || !inputs.skipped.empty() ? 1 : 0;
}

// Any kind of echo socket will do here; which one was found does not matter to the caller.
bool EchoAllowedHere() {
    return FindEchoSocketKind() != EchoSocketKind::None;
}

void TellRestartWatch(const CliOptions& options, const RunPolicy& policy, bool echoAvailable,
                      std::FILE* err) {
    // As the window's campaign line says it: what a device that never comes back costs.
    const LongestWait longest = LongestWaitAfterUpload(options.timing, options.network.query,
                                                       policy.deviceTimeout, echoAvailable);
    std::fprintf(err,
                 "plinvar-cli: %s (a device that takes the image and never comes back holds its "
                 "place that long)\n",
                 LongestWaitText(longest).c_str());
    if (echoAvailable) {
        return;
    }
    // The number of pauses is multiplied by the milliseconds of one, and the division comes last:
    // 3 pauses of 2500 ms give 7500 and print 7 s, where dividing each pause first would give 6.
    Warn(err,
         "ICMP echo is not allowed here (run as root, or open net.ipv4.ping_group_range); "
         "each device's restart wait is a fixed " +
             std::to_string(static_cast<long long>(options.timing.fixedRestartPauses *
                                                   options.timing.fixedRestartPause.count() /
                                                   1000)) +
             " s");
}

namespace {

// The length of the bytes counts while they are in memory; without them the recorded size stands
// in.
std::string ImageText(const std::string& path, const FirmwareImage& image) {
    return CleanOwnField(path) + ", " +
           ImageSizeAndDigest(image.bytes ? image.bytes->size() : image.size, image.sha256);
}

// The image, or each image by model: "fw.bin, 4096 bytes, SHA-256 ..." with the models an image
// is for ("for MODEL") and the version expected after it.
std::string ImagesText(const CliOptions& options, const RunInputs& inputs) {
    const std::vector<ImageForModel>& byModel = inputs.policy.imagesByModel;
    // --model fills imagesByModel too, so the list alone does not tell the forms apart. With
    // neither --image nor a campaign there is one image: for models A and B it is shown once with
    // both models after it, not twice.
    if (byModel.empty() || (options.campaignPath.empty() && options.imagesByModel.empty())) {
        std::vector<std::string> models;
        for (const ImageForModel& entry : byModel) {
            models.push_back(entry.model.text);
        }
        return ImageText(options.firmwarePath, *inputs.image) + ForModelsText(models);
    }
    std::string text;
    for (std::size_t i = 0; i < byModel.size(); ++i) {
        const ImageForModel& entry = byModel[i];
        // An image that serves two models appears twice here, once for each, since every entry may
        // expect its own version. Two entries read like "a.bin, ... for A; b.bin, ... for B,
        // expect 2.1".
        text += (i == 0 ? "" : "; ") + ImageText(entry.image->path, *entry.image) + " for " +
                CleanOwnField(entry.model.text);
        if (entry.expectVersion) {
            text += ", expect " + CleanOwnField(*entry.expectVersion);
        }
    }
    return text;
}

}  // namespace

// Needs `inputs.image` to be set, as it is after either way through a successful LoadRunInputs.
// The policy recorded is the one passed in, not `inputs.policy`.
ReportRun RunRecordHeaderFor(const CliOptions& options, const RunInputs& inputs,
                             const RunPolicy& policy,
                             std::chrono::system_clock::time_point started) {
    return RunRecordHeader("plinvar-cli", started, options.firmwarePath, *inputs.image, policy,
                           inputs.skipped);
}

// Appends one clause for each setting in force, in a fixed order, so options left out add nothing
// to the line.
std::string RunHeaderText(const CliOptions& options, const RunInputs& inputs, std::size_t devices) {
    const RunPolicy& policy = inputs.policy;
    const TransferOptions& transfer = policy.transfer;
    // The setting is an upper limit, so a short list lowers the number shown: 3 devices with a
    // `parallel` of 8 read "3 devices, 3 at once".
    const std::size_t atOnce = std::min(devices, static_cast<std::size_t>(policy.parallel));
    std::string text = "plinvar-cli: " + ImagesText(options, inputs) + ", " +
                       std::to_string(devices) + (devices == 1 ? " device, " : " devices, ") +
                       std::to_string(atOnce) + " at once";
    if (policy.expectVersion) {
        text += ", expect " + CleanOwnField(*policy.expectVersion);
    }
    if (policy.skipCurrent) {
        text += ", skip current";
    }
    if (transfer.blockSize) {
        text += ", blksize " + std::to_string(*transfer.blockSize);
    }
    if (transfer.windowSize) {
        text += ", windowsize " + std::to_string(*transfer.windowSize);
    }
    if (transfer.sendSize) {
        text += ", tsize";
    }
    if (policy.deviceTimeout) {
        text += ", device timeout " + DurationText(*policy.deviceTimeout);
    }
    if (policy.maxFailures) {
        text += ", max failures " + std::to_string(*policy.maxFailures);
    }
    if (policy.maxFailurePercent) {
        text += ", max failure percent " + std::to_string(*policy.maxFailurePercent);
    }
    if (!policy.waves.empty()) {
        // The count shown is that of the waves this many devices really give, so it is taken from
        // the computed sizes and not from the number of entries in the policy.
        const std::vector<int> sizes = WaveSizes(policy.waves, static_cast<int>(devices));
        text += ", waves " + WavesText(policy.waves) + " (" + std::to_string(sizes.size()) +
                (sizes.size() == 1 ? " wave" : " waves") + ", each to reach " +
                std::to_string(policy.waveSuccessPercent) + "%" +
                (policy.pauseBetweenWaves ? ", asked between waves)" : ")");
    }
    if (options.window || options.deadline) {
        // Resolved against the present time just for this line. When no window comes out, the
        // times are left out, but "no wait" can still follow.
        if (const auto window = ResolveRunWindow(options.window, options.deadline,
                                                 std::chrono::system_clock::now())) {
            text +=
                ", window " + LocalTimeText(window->opens) + " to " + LocalTimeText(window->closes);
        }
        if (!policy.waitForWindow) {
            text += ", no wait";
        }
    }
    if (!options.retryReportPath.empty()) {
        text += ", retry of " + CleanOwnField(options.retryReportPath);
    }
    if (!options.reportPath.empty()) {
        text += ", report " + CleanOwnField(options.reportPath);
    }
    if (options.dryRun) {
        text += ", dry run";
    }
    return text;
}

}  // namespace plinvar
