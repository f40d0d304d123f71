#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "report/RunReport.h"

namespace plinvar {

// One field of a report entry, under the same name in both formats (a JSON member, a CSV
// column), so the two cannot drift apart.
struct ReportColumn {
    const char* name;
    bool nullable;  // none is written as JSON null (an empty CSV cell); else always text
    bool required;  // a report entry without it, or with it empty, is refused
    std::optional<std::string> (*get)(const ReportEntry& entry);
    void (*set)(ReportEntry& entry, std::optional<std::string> value);
    bool number = false;  // a whole number: JSON writes and reads it as one
};

// The fields in the order they are written.
std::span<const ReportColumn> ReportColumns();

// The two file formats of a report, as text. A parse fills `entries` and returns an empty
// string, or returns what is wrong, starting "line N: "; `runRecord`, if given, is set when
// the text is a run's record (format version 2, or a CSV with the padding column).

std::string ReportToJson(const std::vector<ReportEntry>& entries);
std::string ReportFromJson(std::string_view text, std::vector<ReportEntry>& entries,
                           bool* runRecord = nullptr);

std::string ReportToCsv(const std::vector<ReportEntry>& entries);
std::string ReportFromCsv(std::string_view text, std::vector<ReportEntry>& entries,
                          bool* runRecord = nullptr);

// The pieces of a run's record (format version 2), which LiveReport pads to fixed sizes and
// rewrites in place. Padding goes where each format allows blanks that mean nothing: spaces
// between JSON tokens, the last CSV cell of a row (the column "padding").
//
// JSON: the opening up to the run's object, `{"report":"plinvar","version":2,"run":{...}`;
// one device's object, on one line.
std::string RunRecordHeadJson(const ReportRun& run);
std::string RunRecordDeviceJson(const ReportEntry& entry);
// CSV: the column names, a row for the run and one for each skipped line (no address, so no
// device), the last row ending where its padding cell starts; one device's row up to its
// padding cell.
std::string RunRecordHeadCsv(const ReportRun& run);
std::string RunRecordDeviceCsv(const ReportEntry& entry);

}  // namespace plinvar
