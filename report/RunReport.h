#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace plinvar {

// One device's line in a report. Codes are the stable names of run/RunCodes.h. A report
// never holds a credential: there is no field for one.
struct ReportEntry {
    std::string address;
    std::string description;
    std::optional<std::string> oldVersion;
    std::optional<std::string> newVersion;
    std::string outcome;  // OutcomeName
    std::string failure;  // FailureName, empty when the device did not fail
    std::string reason;   // the front end's words for the outcome
    std::string imageSha256;
    std::string startedAt;  // FormatReportTime; empty when the device was not started
    std::string endedAt;    // empty when its turn did not end
    // The report this entry was carried over from, unchanged, by a retry wave that did not
    // take the device up again; empty for an entry of this run.
    std::string carriedOver;
    // The wave of the campaign the device was in, from 1; 0 for a run without waves.
    int wave = 0;
    // What the device reported as its model (object id and description, see
    // ReportedModelText) and the file name of the image chosen for it; empty when the run
    // asked no model or chose no image.
    std::string model{};
    std::string image{};

    friend bool operator==(const ReportEntry&, const ReportEntry&) = default;
};

// One setting of a run as its record names it ("parallel": 4, "expect_version": "2.4").
struct ReportSetting {
    std::string name;
    std::variant<std::string, std::int64_t, bool> value;

    friend bool operator==(const ReportSetting&, const ReportSetting&) = default;
};

// A line of the device list that gave no device: its number and why (never its text, which
// may hold credentials).
struct ReportSkippedLine {
    int line = 0;
    std::string reason;

    friend bool operator==(const ReportSkippedLine&, const ReportSkippedLine&) = default;
};

// An image of a run that sends each model its own: the model as the operator named it, the
// file's name without its folder, its SHA-256 and the version expected after it.
struct ReportImage {
    std::string model;
    std::string name;
    std::string sha256;
    std::optional<std::string> expectVersion;

    friend bool operator==(const ReportImage&, const ReportImage&) = default;
};

// What a run's record says of the run itself, ahead of its devices: that it has not ended
// (until it has, with its exit status), when it started, the image and the settings.
struct ReportRun {
    std::string program;  // "plinvar-cli" or "plinvar"
    bool complete = false;
    std::optional<int> exitStatus;
    std::string startedAt;  // FormatReportTime
    std::string endedAt;    // empty until the run ended
    std::string imageName;  // the file's name, without its folder
    std::string imageSha256;
    std::vector<ReportImage> images;  // by model; empty when every device gets the one image
    std::vector<ReportSetting> settings;
    std::vector<ReportSkippedLine> skippedLines;

    friend bool operator==(const ReportRun&, const ReportRun&) = default;
};

// ISO 8601 in UTC to the millisecond, "2026-12-15T12:34:56.789Z"; empty for a default
// (never set) time point.
std::string FormatReportTime(std::chrono::system_clock::time_point time);

enum class ReportFormat {
    FromPath,  // CSV when the path ends in ".csv" (any case), JSON otherwise
    Json,
    Csv,
};

// The format a report at `path` has: `format` itself unless it is FromPath.
ReportFormat ResolveReportFormat(const std::string& path, ReportFormat format);

// Replaces the report at `path` atomically (see ReplaceFileAtomically). The error text, or
// none; `size`, if given, is set to the report's size in bytes.
std::optional<std::string> WriteReportFile(const std::string& path,
                                           const std::vector<ReportEntry>& entries,
                                           ReportFormat format = ReportFormat::FromPath,
                                           std::size_t* size = nullptr);

struct LoadedReport {
    std::vector<ReportEntry> entries;
    std::string error;       // empty when the report was read
    bool runRecord = false;  // a run's record (LiveReport), true by itself
};

// Reads a report that WriteReportFile wrote (either format, by the same rule on the path).
// Anything but a regular file (a FIFO, a device, a folder) is refused at once.
LoadedReport ReadReportFile(const std::string& path);

}  // namespace plinvar
