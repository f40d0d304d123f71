/*
 * Splits program arguments into option names and values, parses numbers and durations, and formats
 * the usage-error and version texts. CommandLineReader shares one index between its methods: Next
 * moves it past an argument, and TakeValue moves it again only when the value is a separate
 * argument. TakeValue therefore has to run before the following Next, which drops an attached
 * value.
 */
#include "cmdline/CommandLine.h"

#include <charconv>
#include <utility>

namespace plinvar {

std::optional<long> ParseWholeNumber(std::string_view text, long low, long high) {
    long parsed = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, parsed);
    // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
    // only because at is not end.
    if (text.empty() || error != std::errc() || at != end || parsed < low || parsed > high) {
        return std::nullopt;
    }
    return parsed;
}

bool CommandLineReader::Next() {
    if (m_next >= m_args.size()) {
        return false;
    }
    const std::string& argument = m_args[m_next++];
    m_attached.reset();
    const std::size_t equals = argument.find('=');
    // The first '=' splits, so "--a=b=c" gives "--a" and "b=c"; "--=x" has no name and stays
    // whole.
    if (argument.rfind("--", 0) == 0 && equals != std::string::npos && equals > 2) {
        m_name = argument.substr(0, equals);
        m_attached = argument.substr(equals + 1);
    } else {
        m_name = argument;
    }
    return true;
}

std::optional<std::string> CommandLineReader::TakeValue() {
    if (m_attached) {
        return std::exchange(m_attached, std::nullopt);
    }
    if (m_next >= m_args.size()) {
        return std::nullopt;
    }
    return m_args[m_next++];
}

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text,
                                                       std::chrono::milliseconds longest) {
    struct Unit {
        std::string_view suffix;
        long milliseconds;
    };
    // "ms" before "m" and "s", which it ends with.
    static constexpr Unit kUnits[] = {{"ms", 1}, {"s", 1000}, {"m", 60'000}, {"h", 3'600'000}};
    long scale = 1000;
    for (const Unit& unit : kUnits) {
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            scale = unit.milliseconds;
            break;
        }
    }
    // Dividing the limit first keeps the later product within it: for "2h" and a 24h limit, the
    // count may be 1 to 86400000 / 3600000 = 24.
    const auto count = ParseWholeNumber(text, 1, longest.count() / scale);
    if (!count) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(*count * scale);
}

std::string UsageErrorText(std::string_view program, std::string_view reason) {
    std::string text(program);
    text.append(": ").append(reason).append("\nTry '").append(program);
    text.append(" --help' for more information.\n");
    return text;
}

std::string VersionLineText(std::string_view program, std::string_view version) {
    std::string text(program);
    text.append(" ").append(version).append("\n");
    return text;
}

}  // namespace plinvar
