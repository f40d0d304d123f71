#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plinvar {

// A whole decimal number from `low` to `high`, written with nothing around it: no sign
// other than a leading "-", no spaces, no base prefix, no fraction. None for anything else,
// including a number too large to hold.
std::optional<long> ParseWholeNumber(std::string_view text, long low, long high);

// A duration such as "500ms", "90s", "10m" or "2h" (a bare number counts as seconds), from
// one millisecond to `longest`. None for anything else.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text,
                                                       std::chrono::milliseconds longest);

// The one-line refusal of a command line, with the pointer to --help, and the --version
// line, as every program prints them.
std::string UsageErrorText(std::string_view program, std::string_view reason);
std::string VersionLineText(std::string_view program, std::string_view version);

// Walks a program's arguments option by option, taking an option's value either from the
// same argument ("--devices=list.dlst") or from the next one ("--devices list.dlst").
class CommandLineReader {
public:
    // The arguments after the program name.
    explicit CommandLineReader(std::vector<std::string> args) : m_args(std::move(args)) {}

    // Moves to the next argument; false when there is none.
    bool Next();
    // The current argument, without any "=value" attached to a "--" option.
    const std::string& Name() const { return m_name; }
    // True when the current argument is "--name=value".
    bool HasAttachedValue() const { return m_attached.has_value(); }
    // The current option's value: the attached one, else the next argument (which is then
    // used up, even when it starts with "-": "--devices -" means standard input). None
    // when there is no next argument.
    std::optional<std::string> TakeValue();

private:
    std::vector<std::string> m_args;
    std::size_t m_next = 0;
    std::string m_name;
    std::optional<std::string> m_attached;
};

}  // namespace plinvar
