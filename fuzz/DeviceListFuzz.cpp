// The device list is a file the operator picks, so any bytes can reach the parser. Each line
// is checked against the field limits and the address rule, and the whole input is loaded
// through the real loader (from a memory file, so the fuzzer writes nothing to disk) and
// compared with what the parsed lines say it must hold: every line is a comment or blank, or
// gives a row whose address the one address parser accepts, or is in the report.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "devices/AccessTable.h"
#include "devices/DeviceList.h"
#include "devices/DeviceTable.h"
#include "fuzz/FuzzCheck.h"
#include "platform/DeviceAddress.h"

namespace {

using plinvar::LineKind;
using plinvar::ParsedLine;

std::size_t Colons(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'));
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// What one line may give, whatever its bytes.
void CheckLine(std::string_view line, const ParsedLine& parsed) {
    std::string_view content = line;
    if (!content.empty() && content.back() == '\r') {
        content.remove_suffix(1);
    }
    const bool blankOrComment =
        std::all_of(content.begin(), content.end(), IsSpace) || content.front() == '#';
    FUZZ_CHECK(blankOrComment == (parsed.kind == LineKind::Ignored));
    if (parsed.kind == LineKind::Skipped) {
        FUZZ_CHECK(!parsed.warning);
    }
    if (parsed.kind != LineKind::Device) {
        return;
    }
    const plinvar::DeviceLine& device = parsed.device;
    FUZZ_CHECK(Colons(content) == 3);
    const auto address = plinvar::ParseDeviceAddress(device.address);
    FUZZ_CHECK(address && address->text == device.address);
    FUZZ_CHECK(plinvar::FormatDeviceAddress(address->value) == device.address);
    FUZZ_CHECK(device.accessString.size() <= plinvar::kMaxAccessStringLength);
    FUZZ_CHECK(device.description.size() + 1 <= plinvar::kMaxRemainderLength);
    FUZZ_CHECK(Colons(device.address) == 0);
    FUZZ_CHECK(Colons(device.description) == 0);
    FUZZ_CHECK(std::none_of(device.accessString.begin(), device.accessString.end(),
                            [](char c) { return std::isspace(static_cast<unsigned char>(c)); }));
    // The fields are the line's own text, in order: address ":" description ":" ...
    FUZZ_CHECK(content.substr(0, device.address.size() + 1 + device.description.size() + 1) ==
               device.address + ":" + device.description + ":");
    const std::size_t accessAt = content.find(
        device.accessString, device.address.size() + 1 + device.description.size() + 1);
    FUZZ_CHECK(accessAt != std::string_view::npos);
    const std::string_view after = content.substr(accessAt + device.accessString.size());
    FUZZ_CHECK(parsed.warning.has_value() != std::all_of(after.begin(), after.end(), IsSpace));
}

// Holds the input in a file that lives only in memory, for as long as the object lives.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t* data, std::size_t size)
        : m_fd(memfd_create("device-list", MFD_CLOEXEC)) {
        std::size_t written = 0;
        while (m_fd >= 0 && written < size) {
            const ssize_t got = write(m_fd, data + written, size - written);
            if (got <= 0) {
                break;
            }
            written += static_cast<std::size_t>(got);
        }
        FUZZ_CHECK(m_fd >= 0 && written == size);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { close(m_fd); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Lines as the loader reads them: split at line feeds; a last line without one counts; a
    // byte-order mark that starts the input belongs to no line.
    std::vector<std::string_view> lines;
    const std::string_view bom = "\xEF\xBB\xBF";
    for (std::size_t begin = input.substr(0, bom.size()) == bom ? bom.size() : 0;
         begin < input.size();) {
        const std::size_t end = std::min(input.find('\n', begin), input.size());
        lines.push_back(input.substr(begin, end - begin));
        begin = end + 1;
    }

    // What the loader must do with those lines, on a table that starts with one row.
    const std::string existing = "10.0.0.1";
    std::vector<std::pair<std::string, std::string>> rows = {{existing, ""}};
    std::map<std::string, int> listed = {{existing, 0}};  // address -> line of its row
    std::map<std::string, std::string> accessStrings;
    std::vector<plinvar::SkippedLine> skipped;
    std::vector<plinvar::WarnedLine> warnings;
    std::vector<LineKind> kinds;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ParsedLine parsed = plinvar::ParseDeviceLine(lines[i]);
        CheckLine(lines[i], parsed);
        kinds.push_back(parsed.kind);
        const int lineNumber = static_cast<int>(i) + 1;
        if (parsed.kind == LineKind::Skipped) {
            skipped.push_back({lineNumber, parsed.skipReason});
        } else if (parsed.kind == LineKind::Device) {
            if (parsed.warning) {
                warnings.push_back({lineNumber, *parsed.warning});
            }
            accessStrings[parsed.device.address] = parsed.device.accessString;
            const auto [earlier, isNew] = listed.emplace(parsed.device.address, lineNumber);
            if (isNew) {
                rows.emplace_back(parsed.device.address, parsed.device.description);
            } else {
                skipped.push_back({lineNumber, plinvar::SkipReason::Duplicate, earlier->second});
            }
        }
    }

    const MemoryFile file(data, size);
    plinvar::DeviceTable table;
    plinvar::AccessTable access;
    table.InsertDevice(0, existing);
    const plinvar::DeviceListReport report = plinvar::LoadDeviceList(file.Path(), table, access);

    FUZZ_CHECK(report.opened);
    FUZZ_CHECK(report.rowsAdded == static_cast<int>(rows.size()) - 1);
    FUZZ_CHECK(table.GetDeviceCount() == static_cast<int>(rows.size()));
    std::set<std::string> rowAddresses;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const int r = static_cast<int>(row);
        const std::string address = table.GetCellText(r, plinvar::COLUMN_ADDRESS);
        FUZZ_CHECK(address == rows[row].first);
        FUZZ_CHECK(table.GetCellText(r, plinvar::COLUMN_DESCRIPTION) == rows[row].second);
        FUZZ_CHECK(plinvar::ParseDeviceAddress(address).has_value());
        FUZZ_CHECK(rowAddresses.insert(address).second);
    }
    FUZZ_CHECK(report.skipped.size() == skipped.size());
    std::set<int> reportedLines;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        FUZZ_CHECK(report.skipped[i].lineNumber == skipped[i].lineNumber);
        FUZZ_CHECK(report.skipped[i].reason == skipped[i].reason);
        FUZZ_CHECK(report.skipped[i].earlierLine == skipped[i].earlierLine);
        FUZZ_CHECK(!plinvar::DescribeSkippedLine(report.skipped[i]).empty());
        reportedLines.insert(report.skipped[i].lineNumber);
    }
    FUZZ_CHECK(report.warnings.size() == warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        FUZZ_CHECK(report.warnings[i].lineNumber == warnings[i].lineNumber);
        FUZZ_CHECK(report.warnings[i].warning == warnings[i].warning);
    }
    // Each line: a comment or blank, a row, or a report; never two of them, never none.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool reported = reportedLines.count(static_cast<int>(i) + 1) != 0;
        const bool gaveRow = kinds[i] == LineKind::Device && !reported;
        FUZZ_CHECK((kinds[i] == LineKind::Ignored) + gaveRow + reported == 1);
        if (gaveRow) {
            const ParsedLine parsed = plinvar::ParseDeviceLine(lines[i]);
            FUZZ_CHECK(rowAddresses.count(parsed.device.address) == 1);
        }
    }
    FUZZ_CHECK(access.Size() == accessStrings.size());
    for (const auto& [address, accessString] : accessStrings) {
        FUZZ_CHECK(access.Lookup(address) == accessString);
    }
    return 0;
}
