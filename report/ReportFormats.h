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
};

// The fields in the order they are written.
std::span<const ReportColumn> ReportColumns();

// The two file formats of a report, as text. A parse fills `entries` and returns an empty
// string, or returns what is wrong, starting "line N: ".

std::string ReportToJson(const std::vector<ReportEntry>& entries);
std::string ReportFromJson(std::string_view text, std::vector<ReportEntry>& entries);

std::string ReportToCsv(const std::vector<ReportEntry>& entries);
std::string ReportFromCsv(std::string_view text, std::vector<ReportEntry>& entries);

}  // namespace plinvar
