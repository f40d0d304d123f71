#pragma once

#include <chrono>
#include <optional>
#include <string>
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

    friend bool operator==(const ReportEntry&, const ReportEntry&) = default;
};

// ISO 8601 in UTC to the millisecond, "2026-12-15T12:34:56.789Z"; empty for a default
// (never set) time point.
std::string FormatReportTime(std::chrono::system_clock::time_point time);

enum class ReportFormat {
    FromPath,  // CSV when the path ends in ".csv" (any case), JSON otherwise
    Json,
    Csv,
};

// Replaces the report at `path` atomically (see ReplaceFileAtomically). The error text, or
// none; `size`, if given, is set to the report's size in bytes.
std::optional<std::string> WriteReportFile(const std::string& path,
                                           const std::vector<ReportEntry>& entries,
                                           ReportFormat format = ReportFormat::FromPath,
                                           std::size_t* size = nullptr);

struct LoadedReport {
    std::vector<ReportEntry> entries;
    std::string error;  // empty when the report was read
};

// Reads a report that WriteReportFile wrote (either format, by the same rule on the path).
// Anything but a regular file (a FIFO, a device, a folder) is refused at once.
LoadedReport ReadReportFile(const std::string& path);

}  // namespace plinvar
