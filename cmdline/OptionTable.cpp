#include "cmdline/OptionTable.h"

#include <algorithm>

namespace plinvar {

namespace {

// The usage fits a terminal of 80 columns; help starts in this column.
constexpr std::size_t kUsageWidth = 80;
constexpr std::size_t kHelpColumn = 20;
// Never in a help line; holds the words of a range together.
constexpr char kNoBreak = '\x1f';

// The longest duration in the unit the option is written in: "24h", "10m", "1500ms".
std::string LongestDurationText(long milliseconds) {
    struct Unit {
        long milliseconds;
        const char* suffix;
    };
    static constexpr Unit kUnits[] = {{3'600'000, "h"}, {60'000, "m"}, {1000, "s"}, {1, "ms"}};
    for (const Unit& unit : kUnits) {
        if (milliseconds % unit.milliseconds == 0) {
            return std::to_string(milliseconds / unit.milliseconds) + unit.suffix;
        }
    }
    return std::to_string(milliseconds) + "ms";
}

}  // namespace

std::string OptionRangeText(OptionKind kind, long low, long high, std::string_view wants) {
    switch (kind) {
        case OptionKind::Flag:
        case OptionKind::Text:
            return {};
        case OptionKind::WholeNumber:
            return std::to_string(low) + " to " + std::to_string(high);
        case OptionKind::Duration:
            return "such as 90s, 10m or 2h, up to " + LongestDurationText(high);
        case OptionKind::Custom:
            return std::string(wants);
    }
    return {};
}

std::string OptionValueRefusal(std::string_view name, OptionKind kind, long low, long high,
                               std::string_view wants, std::string_view value) {
    std::string text(name);
    switch (kind) {
        case OptionKind::Flag:
            return text + " takes no value";
        case OptionKind::Text:
            return text.append(" needs ").append(wants);
        case OptionKind::WholeNumber:
            text += " takes a whole number from " + OptionRangeText(kind, low, high, wants);
            break;
        case OptionKind::Duration:
            text += " takes a duration " + OptionRangeText(kind, low, high, wants);
            break;
        case OptionKind::Custom:
            text.append(" takes ").append(wants);
            break;
    }
    return text.append(", not '").append(value).append("'");
}

std::string OptionUsageLines(std::string_view name, std::string_view valueName,
                             std::string_view helpLine, std::string_view range) {
    // A range that fits on a line is not broken across two: its blanks stand in as kNoBreak
    // while wrapping. A longer one (a list of words) wraps as the rest of the help does.
    std::string help(helpLine);
    constexpr std::string_view kRange = "{range}";
    if (const auto at = help.find(kRange); at != std::string::npos) {
        std::string kept(range);
        if (kept.size() + 2 <= kUsageWidth - kHelpColumn) {
            std::replace(kept.begin(), kept.end(), ' ', kNoBreak);
        }
        help.replace(at, kRange.size(), kept);
    }
    std::string label = "  " + std::string(name);
    if (!valueName.empty()) {
        label.append(" ").append(valueName);
    }
    // A label that leaves no room for two spaces before the help column gets a line of its own.
    std::string text;
    std::string line;
    if (label.size() + 2 <= kHelpColumn) {
        line = label;
    } else {
        text = label + "\n";
    }
    line.resize(kHelpColumn, ' ');
    bool first = true;
    std::size_t at = 0;
    while (at < help.size()) {
        std::size_t end = help.find(' ', at);
        end = end == std::string::npos ? help.size() : end;
        const std::string_view word = std::string_view(help).substr(at, end - at);
        if (!first && line.size() + 1 + word.size() > kUsageWidth) {
            text += line + "\n";
            line.assign(kHelpColumn, ' ');
            first = true;
        }
        if (!first) {
            line += ' ';
        }
        line += word;
        first = false;
        at = end + 1;
    }
    text += line + "\n";
    std::replace(text.begin(), text.end(), kNoBreak, ' ');
    return text;
}

}  // namespace plinvar
