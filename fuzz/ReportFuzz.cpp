// A report given to --retry-failed is a file from anywhere: any bytes reach its two parsers.
// Whatever either accepts must come back the same through the writer and the parser again,
// so a retry never works from a report it read differently than it was written.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "run/ReportFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<plinvar::ReportEntry> entries;
    if (plinvar::ReportFromJson(text, entries).empty()) {
        std::vector<plinvar::ReportEntry> again;
        FUZZ_CHECK(plinvar::ReportFromJson(plinvar::ReportToJson(entries), again).empty());
        FUZZ_CHECK(again == entries);
    }
    entries.clear();
    if (plinvar::ReportFromCsv(text, entries).empty()) {
        std::vector<plinvar::ReportEntry> again;
        FUZZ_CHECK(plinvar::ReportFromCsv(plinvar::ReportToCsv(entries), again).empty());
        FUZZ_CHECK(again == entries);
    }
    return 0;
}
