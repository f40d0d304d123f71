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

#include "devices/DeviceAddress.h"
#include "devices/DeviceList.h"
#include "fuzz/FuzzCheck.h"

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
    const plinvar::Device& device = parsed.device;
    const std::string& addressText = device.address.text;
    FUZZ_CHECK(Colons(content) == 3);
    const auto address = plinvar::ParseDeviceAddress(addressText);
    FUZZ_CHECK(address && *address == device.address);
    FUZZ_CHECK(plinvar::FormatDeviceAddress(address->value) == addressText);
    FUZZ_CHECK(device.description.size() + 1 <= plinvar::kMaxRemainderLength);
    FUZZ_CHECK(Colons(addressText) == 0);
    FUZZ_CHECK(Colons(device.description) == 0);
    // The fields are the line's own text, in order: address ":" description ":" access, and
    // the access string is the first word after that, split into community and password.
    const std::size_t fieldsEnd = addressText.size() + 1 + device.description.size() + 1;
    FUZZ_CHECK(content.substr(0, fieldsEnd) == addressText + ":" + device.description + ":");
    const std::string_view rest = content.substr(fieldsEnd);
    const auto accessBegin = std::find_if_not(rest.begin(), rest.end(), IsSpace);
    const auto accessEnd = std::find_if(accessBegin, rest.end(), IsSpace);
    const std::string_view access(accessBegin, accessEnd);
    FUZZ_CHECK(access.size() <= plinvar::kMaxAccessStringLength);
    FUZZ_CHECK(plinvar::SplitAccessString(access) == device.credentials);
    FUZZ_CHECK(parsed.warning.has_value() != std::all_of(accessEnd, rest.end(), IsSpace));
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

    // What the loader must do with those lines.
    std::vector<std::pair<std::string, std::string>> devices;  // address, description
    std::map<std::string, int> listed;                         // address -> line of its device
    std::map<std::string, plinvar::Credentials> credentials;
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
            const std::string& address = parsed.device.address.text;
            credentials[address] = parsed.device.credentials;
            const auto [earlier, isNew] = listed.emplace(address, lineNumber);
            if (isNew) {
                devices.emplace_back(address, parsed.device.description);
            } else {
                skipped.push_back({lineNumber, plinvar::SkipReason::Duplicate, earlier->second});
            }
        }
    }

    const MemoryFile file(data, size);
    const plinvar::DeviceList list = plinvar::LoadDeviceList(file.Path());

    FUZZ_CHECK(list.opened);
    FUZZ_CHECK(list.devices.size() == devices.size());
    std::set<std::string> loadedAddresses;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const plinvar::Device& device = list.devices[i];
        FUZZ_CHECK(device.address.text == devices[i].first);
        FUZZ_CHECK(device.description == devices[i].second);
        FUZZ_CHECK(device.credentials == credentials[device.address.text]);
        FUZZ_CHECK(loadedAddresses.insert(device.address.text).second);
    }
    FUZZ_CHECK(list.skipped.size() == skipped.size());
    std::set<int> reportedLines;
    for (std::size_t i = 0; i < skipped.size(); ++i) {
        FUZZ_CHECK(list.skipped[i].lineNumber == skipped[i].lineNumber);
        FUZZ_CHECK(list.skipped[i].reason == skipped[i].reason);
        FUZZ_CHECK(list.skipped[i].earlierLine == skipped[i].earlierLine);
        FUZZ_CHECK(!plinvar::DescribeSkippedLine(list.skipped[i]).empty());
        reportedLines.insert(list.skipped[i].lineNumber);
    }
    FUZZ_CHECK(list.warnings.size() == warnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        FUZZ_CHECK(list.warnings[i].lineNumber == warnings[i].lineNumber);
        FUZZ_CHECK(list.warnings[i].warning == warnings[i].warning);
    }
    // Each line: a comment or blank, a device, or a report; never two of them, never none.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const bool reported = reportedLines.count(static_cast<int>(i) + 1) != 0;
        const bool gaveDevice = kinds[i] == LineKind::Device && !reported;
        FUZZ_CHECK((kinds[i] == LineKind::Ignored) + gaveDevice + reported == 1);
        if (gaveDevice) {
            const ParsedLine parsed = plinvar::ParseDeviceLine(lines[i]);
            FUZZ_CHECK(loadedAddresses.count(parsed.device.address.text) == 1);
        }
    }
    return 0;
}
