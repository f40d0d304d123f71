/*
 * Builds the opening part of a run's record from its policy, image and skipped lines, and later
 * marks that record as ended. Names, models and versions pass through CleanOwnField on their way
 * in, and optional settings are added only when the policy holds them, so a missing key means the
 * setting was not given.
 */
#include "run/RunRecordHeader.h"

#include <algorithm>

#include "text/DurationText.h"
#include "text/SafeText.h"

namespace plinvar {

ReportRun RunRecordHeader(std::string program, std::chrono::system_clock::time_point started,
                          const std::string& imagePath, const FirmwareImage& image,
                          const RunPolicy& policy, const std::vector<SkippedLine>& skipped) {
    ReportRun run;
    run.program = std::move(program);
    run.startedAt = FormatReportTime(started);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken;
    // "images/fw.bin" gives "fw.bin".
    run.imageName = CleanOwnField(imagePath.substr(imagePath.rfind('/') + 1));
    run.imageSha256 = image.sha256;
    if (!policy.imagesByModel.empty()) {
        // No one image is the run's: `images` names each with its digest.
        run.imageName.clear();
        run.imageSha256.clear();
    }
    std::vector<std::string> names;
    for (const ImageForModel& entry : policy.imagesByModel) {
        const std::string name = CleanOwnField(ImageFileName(entry.image->path));
        // Models that share a file name show it once in imageName, so three models on a.bin, b.bin
        // and a.bin give "a.bin, b.bin", while `images` still gets one row per model.
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            run.imageName += (names.empty() ? "" : ", ") + name;
            names.push_back(name);
        }
        run.images.push_back({CleanOwnField(entry.model.text),
                              CleanOwnField(ImageFileName(entry.image->path)), entry.image->sha256,
                              entry.expectVersion
                                  ? std::optional(CleanOwnField(*entry.expectVersion))
                                  : std::nullopt});
    }
    auto& settings = run.settings;
    settings.push_back({"parallel", std::int64_t{policy.parallel}});
    if (policy.expectVersion) {
        settings.push_back({"expect_version", CleanOwnField(*policy.expectVersion)});
    }
    settings.push_back({"skip_current", policy.skipCurrent});
    if (policy.deviceTimeout) {
        settings.push_back({"device_timeout", DurationText(*policy.deviceTimeout)});
    }
    if (policy.maxFailures) {
        settings.push_back({"max_failures", std::int64_t{*policy.maxFailures}});
    }
    if (policy.maxFailurePercent) {
        settings.push_back({"max_failure_percent", std::int64_t{*policy.maxFailurePercent}});
    }
    // The success share and the pause act only between waves, so they are recorded only along with
    // wave sizes.
    if (!policy.waves.empty()) {
        settings.push_back({"waves", WavesText(policy.waves)});
        settings.push_back({"wave_success", std::int64_t{policy.waveSuccessPercent}});
        settings.push_back({"pause_between_waves", policy.pauseBetweenWaves});
    }
    if (policy.window) {
        settings.push_back({"window_opens", FormatReportTime(policy.window->opens)});
        settings.push_back({"window_closes", FormatReportTime(policy.window->closes)});
    }
    const TransferOptions& transfer = policy.transfer;
    if (transfer.blockSize) {
        settings.push_back({"blksize", std::int64_t{*transfer.blockSize}});
    }
    if (transfer.windowSize) {
        settings.push_back({"windowsize", std::int64_t{*transfer.windowSize}});
    }
    // tsize is written as true or left out, never as false.
    if (transfer.sendSize) {
        settings.push_back({"tsize", true});
    }
    for (const SkippedLine& line : skipped) {
        if (line.reason != SkipReason::Duplicate) {
            run.skippedLines.push_back({line.lineNumber, DescribeSkippedLine(line)});
        }
    }
    return run;
}

// Touches just these three fields, so the header written at the start stays as it was.
void RunRecordEnded(ReportRun& run, std::chrono::system_clock::time_point ended, int exitStatus) {
    run.complete = true;
    run.exitStatus = exitStatus;
    run.endedAt = FormatReportTime(ended);
}

}  // namespace plinvar
