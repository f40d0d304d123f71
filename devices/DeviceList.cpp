#include "devices/DeviceList.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <unordered_set>

#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"

namespace plinvar {

namespace {

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first run of non-space characters after any leading space, as "%s" reads it.
std::string_view FirstWord(std::string_view text) {
    const auto begin = std::find_if_not(text.begin(), text.end(), IsSpace);
    const auto end = std::find_if(begin, text.end(), IsSpace);
    return text.substr(begin - text.begin(), end - begin);
}

std::string Lowered(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lowered;
}

ParsedLine Skip(SkipReason reason) {
    ParsedLine parsed;
    parsed.kind = LineKind::Skipped;
    parsed.skipReason = reason;
    return parsed;
}

}  // namespace

const char* DescribeSkipReason(SkipReason reason) {
    switch (reason) {
        case SkipReason::AddressTooLong:
            return "address longer than 51 characters";
        case SkipReason::RemainderTooLong:
            return "line longer than 1023 characters after the address";
        case SkipReason::AccessStringTooLong:
            return "community and password longer than 511 characters";
        case SkipReason::EmptyAddress:
            return "no address";
        case SkipReason::Duplicate:
            return "address already listed";
    }
    return "";
}

ParsedLine ParseDeviceLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#' || std::count(line.begin(), line.end(), ':') != 3) {
        return {};
    }
    const std::size_t firstColon = line.find(':');
    if (firstColon == 0) {
        return Skip(SkipReason::EmptyAddress);
    }
    if (firstColon > kMaxAddressLength) {
        return Skip(SkipReason::AddressTooLong);
    }
    const std::string_view remainder = line.substr(firstColon + 1);
    if (remainder.size() > kMaxRemainderLength) {
        return Skip(SkipReason::RemainderTooLong);
    }
    // The remainder holds two more ":"; the description runs to the first of them and the
    // access string is the first word after it, which takes in the last ":".
    const std::size_t secondColon = remainder.find(':');
    const std::string_view accessString = FirstWord(remainder.substr(secondColon + 1));
    if (accessString.size() > kMaxAccessStringLength) {
        return Skip(SkipReason::AccessStringTooLong);
    }
    ParsedLine parsed;
    parsed.kind = LineKind::Device;
    parsed.device.address = std::string(line.substr(0, firstColon));
    parsed.device.description = std::string(remainder.substr(0, secondColon));
    parsed.device.accessString = std::string(accessString);
    return parsed;
}

DeviceListReport LoadDeviceList(const std::string& path, DeviceTable& table, AccessTable& access) {
    DeviceListReport report;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return report;
    }
    report.opened = true;

    int nextRow = table.GetDeviceCount();
    // Addresses already in the table, folded to lower case: a line is a duplicate only
    // when its whole address matches, so 10.0.0.1 is not hidden behind 10.0.0.10.
    std::unordered_set<std::string> listed;
    for (int row = 0; row < nextRow; ++row) {
        listed.insert(Lowered(table.GetCellText(row, COLUMN_ADDRESS)));
    }

    std::string line;
    for (int lineNumber = 1; std::getline(file, line); ++lineNumber) {
        const ParsedLine parsed = ParseDeviceLine(line);
        if (parsed.kind == LineKind::Skipped) {
            report.skipped.push_back({lineNumber, parsed.skipReason});
            continue;
        }
        if (parsed.kind != LineKind::Device) {
            continue;
        }
        const DeviceLine& device = parsed.device;
        access.Set(device.address, device.accessString);
        if (!listed.insert(Lowered(device.address)).second) {
            report.skipped.push_back({lineNumber, SkipReason::Duplicate});
            continue;
        }
        const int row = table.InsertDevice(nextRow, device.address);
        if (row < 0) {
            continue;
        }
        table.SetCellText(row, COLUMN_DESCRIPTION, device.description);
        table.SetProgressCaption(row, std::string());
        nextRow = row + 1;
        ++report.rowsAdded;
    }
    return report;
}

std::optional<DeviceListReport> ChooseDeviceList(const std::optional<std::string>& chosenPath,
                                                 SharedPath& deviceListPath, DeviceTable& table,
                                                 AccessTable& access) {
    if (!chosenPath) {
        return std::nullopt;
    }
    deviceListPath.Set(*chosenPath);
    table.DeleteAllDevices();
    return LoadDeviceList(deviceListPath.Get(), table, access);
}

}  // namespace plinvar
