#include "cli/RunInputs.h"

#include <algorithm>
#include <filesystem>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/Warnings.h"
#include "platform/EchoSocket.h"
#include "platform/Interrupt.h"
#include "platform/SameFile.h"
#include "run/OutcomeReason.h"
#include "run/RunRecordHeader.h"
#include "text/SafeText.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

namespace {

// Why the image cannot be sent, or none. The run would fail every device on it, so it is
// refused before any device is touched.
std::optional<std::string> FirmwareProblem(const FirmwareImage& image,
                                           const TransferOptions& transfer) {
    if (image.problem) {
        return image.error;
    }
    // Blocks smaller than 512 bytes lower the limit: block numbers stay within 32,767.
    if (const auto refusal = CheckImageForOptions(image.bytes->size(), transfer)) {
        return std::to_string(image.bytes->size()) + " bytes; with --blksize " +
               std::to_string(transfer.blockSize.value_or(512)) + " a firmware image has at most " +
               std::to_string(refusal->limit) + " bytes";
    }
    return std::nullopt;
}

// The listed devices that the plan retries, in list order. Devices to retry that the list
// lacks cannot be run: `err` names them, in the report's order, and `missing` says there were
// some.
std::vector<Device> SelectDevices(const std::vector<Device>& listed, const RetryPlan& plan,
                                  std::FILE* err, bool& missing) {
    RetrySelection selection = SelectForRetry(listed, plan.toRetry);
    missing = !selection.missing.empty();
    if (missing) {
        Warn(err, MissingFromListText(selection.missing));
    }
    return std::move(selection.devices);
}

}  // namespace

// The report is written before the first device, so a report over the image would be sent
// as the firmware. A retry's report may be the report it retries.
bool ReportOverwritesAnInput(const CliOptions& options, std::FILE* err) {
    struct Input {
        const char* what;
        const std::string& path;
        const std::string& name;
    };
    const Input inputs[] = {
        {"the firmware image", options.firmwarePath, options.firmwarePath},
        {"the device list", options.devicesPath, options.devicesName},
    };
    for (const Input& input : inputs) {
        if (IsSameFile(options.reportPath, input.path)) {
            std::fprintf(err, "plinvar-cli: the report %s is %s %s: choose another report file\n",
                         CleanOwnField(options.reportPath).c_str(), input.what,
                         CleanOwnField(input.name).c_str());
            return true;
        }
    }
    return false;
}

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
        std::string error;
        auto plan = ReadRetryPlan(options.retryReportPath, error);
        if (!plan) {
            std::fprintf(err, "plinvar-cli: cannot use the report %s: %s\n",
                         CleanOwnField(options.retryReportPath).c_str(),
                         CleanOwnField(error).c_str());
            return std::nullopt;
        }
        inputs.retry = std::move(*plan);
        devices = SelectDevices(*devices, inputs.retry, err, inputs.missingFromList);
    }
    inputs.devices = std::move(*devices);
    // Read and hashed once: every device gets these bytes, the report names their digest.
    inputs.image = std::make_shared<const FirmwareImage>(LoadFirmwareImage(options.firmwarePath));
    const FirmwareImage& image = *inputs.image;
    if (const auto problem = FirmwareProblem(image, options.network.upload.options)) {
        std::fprintf(err, "plinvar-cli: cannot use the firmware image %s: %s\n",
                     CleanOwnField(options.firmwarePath).c_str(), problem->c_str());
        return std::nullopt;
    }
    // A published digest that does not match is a wrong or damaged download: no device gets it.
    if (!options.imageSha256.empty() && image.sha256 != options.imageSha256) {
        std::fprintf(err, "plinvar-cli: the firmware image %s has SHA-256 %s, expected %s\n",
                     CleanOwnField(options.firmwarePath).c_str(), image.sha256.c_str(),
                     options.imageSha256.c_str());
        return std::nullopt;
    }
    return inputs;
}

int InputsNotLoadedStatus(const Interrupt& interrupt, std::FILE* err) {
    if (!interrupt.Raised()) {
        return kExitUsage;
    }
    std::fprintf(err, "plinvar-cli: stopped while reading the device list\n");
    return 128 + interrupt.SignalNumber();
}

int NothingToRetry(const CliOptions& options, const RunInputs& inputs, std::FILE* out,
                   std::FILE* err) {
    std::fprintf(out, "Nothing to retry: no device of the list is left to do in %s\n",
                 CleanOwnField(options.retryReportPath).c_str());
    // Devices the list lacks, or lines that gave none, are still to do.
    TellSkippedLinesAtEnd(inputs.skipped, options.devicesName, err);
    return inputs.missingFromList || !inputs.skipped.empty() ? 1 : 0;
}

void WarnWithoutEcho(const CliOptions& options, std::FILE* err) {
    if (FindEchoSocketKind() != EchoSocketKind::None) {
        return;
    }
    Warn(err,
         "ICMP echo is not allowed here (run as root, or open net.ipv4.ping_group_range); "
         "each device's restart wait is a fixed " +
             std::to_string(static_cast<long long>(options.timing.fixedRestartPauses *
                                                   options.timing.fixedRestartPause.count() /
                                                   1000)) +
             " s");
}

ReportRun RunRecordHeaderFor(const CliOptions& options, const RunInputs& inputs,
                             std::chrono::system_clock::time_point started) {
    return RunRecordHeader("plinvar-cli", started, options.firmwarePath, *inputs.image,
                           options.policy, options.network.upload.options, inputs.skipped);
}

std::string RunHeaderText(const CliOptions& options, const FirmwareImage& image,
                          std::size_t devices) {
    const RunPolicy& policy = options.policy;
    const TransferOptions& transfer = options.network.upload.options;
    const std::size_t atOnce = std::min(devices, static_cast<std::size_t>(policy.parallel));
    std::string text = "plinvar-cli: " + CleanOwnField(options.firmwarePath) + ", " +
                       std::to_string(image.bytes ? image.bytes->size() : image.size) +
                       " bytes, SHA-256 " + image.sha256 + ", " + std::to_string(devices) +
                       (devices == 1 ? " device, " : " devices, ") + std::to_string(atOnce) +
                       " at once";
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
