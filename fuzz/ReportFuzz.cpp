// A report given to --retry-failed is a file from anywhere, edited or cut short: any bytes
// reach its two parsers. Whatever either accepts holds a usable entry for every device and
// comes back the same through the writer and the parser again, so a retry never works from a
// report it read differently than it was written. A refusal names its line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "report/ReportFormats.h"

namespace {

using Reader = std::string (*)(std::string_view, std::vector<plinvar::ReportEntry>&, bool*);
using Writer = std::string (*)(const std::vector<plinvar::ReportEntry>&);

void Check(std::string_view input, Reader read, Writer write) {
    std::vector<plinvar::ReportEntry> entries;
    const std::string error = read(input, entries, nullptr);
    if (!error.empty()) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return;
    }
    for (const plinvar::ReportEntry& entry : entries) {
        FUZZ_CHECK(!entry.address.empty());
        FUZZ_CHECK(!entry.outcome.empty());
    }
    std::vector<plinvar::ReportEntry> again;
    FUZZ_CHECK(read(write(entries), again, nullptr).empty());
    FUZZ_CHECK(again == entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Check(input, plinvar::ReportFromJson, plinvar::ReportToJson);
    Check(input, plinvar::ReportFromCsv, plinvar::ReportToCsv);
    return 0;
}
