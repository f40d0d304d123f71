#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmdline/CommandLine.h"

namespace plinvar {

// Each program declares every option once, in a table of `Option`s: its name, the kind and
// range of its value, its help line and the modes that accept it. Reading the command line,
// the usage text and the refusals are all made from that table, so they cannot drift apart
// (Ninja's table of tools drives both its list and its dispatch the same way).

enum class OptionKind {
    Flag,         // takes no value
    Text,         // any text but an empty one
    WholeNumber,  // a whole number from `low` to `high`
    Duration,     // "500ms", "90s", "10m", "2h" (a bare number is seconds), 1 ms to `high` ms
    Custom,       // read by the option's own `accept`
};

// A value as its kind reads it; only the member of the option's kind is set.
struct OptionValue {
    std::string text;
    long number = 0;
    std::chrono::milliseconds duration{0};
};

// The modes of an option that every mode accepts, as all options of a program without modes.
inline constexpr unsigned kEveryMode = ~0u;

template <typename Options>
struct Option {
    std::string_view name = {};       // "--parallel"
    std::string_view valueName = {};  // as the usage shows the value, "N"; empty for a flag
    OptionKind kind = OptionKind::Flag;
    long low = 0;
    long high = 0;
    // Text: what an empty value lacks ("a file name"). Custom: what the option takes ("an
    // IPv4 address"), for its refusal and for "{range}" in its help.
    std::string_view wants = {};
    // The usage's line, wrapped there; "{range}" stands for the accepted values ("1 to 256").
    std::string_view help = {};
    int section = 0;              // the usage lists each section under its own heading
    unsigned modes = kEveryMode;  // the program's modes that accept the option
    void (*set)(Options&, const OptionValue&) = nullptr;
    // Custom kinds: reads the value into the options; false refuses it.
    bool (*accept)(Options&, const std::string&) = nullptr;
};

// What reading a command line found. "--help" and "--version" end the reading at once.
template <typename Options>
struct OptionReading {
    std::vector<const Option<Options>*> given;  // in command-line order, repeats included
    std::string error;  // the bare reason the command line is refused; empty if it is not
    bool help = false;
    bool version = false;

    bool Gave(std::string_view name) const {
        for (const Option<Options>* option : given) {
            if (option->name == name) {
                return true;
            }
        }
        return false;
    }
};

// The accepted values in words, for the help: "1 to 256", "such as 90s, 10m or 2h, up to 24h",
// or a Custom option's `wants`.
std::string OptionRangeText(OptionKind kind, long low, long high, std::string_view wants);
// Why a value was refused, without the program's name: "--parallel takes a whole number from
// 1 to 256, not '0'", "--report needs a file name".
std::string OptionValueRefusal(std::string_view name, OptionKind kind, long low, long high,
                               std::string_view wants, std::string_view value);
// One option in the usage: "  --name VALUE" and its help with "{range}" replaced by `range`,
// wrapped to the terminal's 80 columns without breaking the range; a long name puts the help
// on the next line.
std::string OptionUsageLines(std::string_view name, std::string_view valueName,
                             std::string_view help, std::string_view range);

// Reads `args` (the arguments after the program name) into `options`. "-h" is "--help".
template <typename Options>
OptionReading<Options> ReadOptions(std::span<const Option<Options>> table,
                                   const std::vector<std::string>& args, Options& options) {
    OptionReading<Options> reading;
    CommandLineReader reader(args);
    while (reader.Next()) {
        const std::string name = reader.Name() == "-h" ? "--help" : reader.Name();
        const Option<Options>* option = nullptr;
        for (const Option<Options>& candidate : table) {
            if (candidate.name == name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            reading.error = (name.rfind('-', 0) == 0 ? "unknown option " : "unexpected argument ") +
                            reader.Name();
            return reading;
        }
        OptionValue value;
        if (option->kind == OptionKind::Flag) {
            if (reader.HasAttachedValue()) {
                reading.error = name + " takes no value";
                return reading;
            }
            if (name == "--help" || name == "--version") {
                (name == "--help" ? reading.help : reading.version) = true;
                return reading;
            }
        } else {
            std::optional<std::string> text = reader.TakeValue();
            if (!text) {
                reading.error = name + " needs a value";
                return reading;
            }
            bool taken = false;
            switch (option->kind) {
                case OptionKind::Flag:
                    break;
                case OptionKind::Text:
                    taken = !text->empty();
                    break;
                case OptionKind::WholeNumber: {
                    const auto number = ParseWholeNumber(*text, option->low, option->high);
                    taken = number.has_value();
                    value.number = number.value_or(0);
                    break;
                }
                case OptionKind::Duration: {
                    const auto duration =
                        ParseDuration(*text, std::chrono::milliseconds(option->high));
                    taken = duration.has_value();
                    value.duration = duration.value_or(std::chrono::milliseconds(0));
                    break;
                }
                case OptionKind::Custom:
                    taken = option->accept(options, *text);
                    break;
            }
            if (!taken) {
                reading.error = OptionValueRefusal(name, option->kind, option->low, option->high,
                                                   option->wants, *text);
                return reading;
            }
            value.text = std::move(*text);
        }
        if (option->set != nullptr) {
            option->set(options, value);
        }
        reading.given.push_back(option);
    }
    return reading;
}

// What a program's command line asks for: options to run with, its usage, its version, or the
// reason it is refused. Every program reads its command line into one of these.
template <typename Options>
struct ParsedCommandLine {
    std::optional<Options> options;  // none: `error` says why, or help or version was asked
    std::string error;               // the bare reason the command line is refused
    bool help = false;
    bool version = false;
};

// Reads `args` into `options` as ReadOptions does; then `check` (the program's rules between
// options) gets the reading and the options read, and returns why they are refused, or an
// empty text when they are not. Help, the version and a refused option end the reading before
// the check.
template <typename Options, typename Check>
ParsedCommandLine<Options> ParseCommandLine(std::span<const Option<Options>> table,
                                            const std::vector<std::string>& args, Options options,
                                            Check check) {
    ParsedCommandLine<Options> result;
    const OptionReading<Options> reading = ReadOptions(table, args, options);
    result.help = reading.help;
    result.version = reading.version;
    result.error = reading.error;
    if (!reading.error.empty() || reading.help || reading.version) {
        return result;
    }
    result.error = check(reading, options);
    if (result.error.empty()) {
        result.options = std::move(options);
    }
    return result;
}

// The usage's lines for the options of one section, in table order; options without a help
// line are left out.
template <typename Options>
std::string OptionsUsage(std::span<const Option<Options>> table, int section) {
    std::string text;
    for (const Option<Options>& option : table) {
        if (option.section == section && !option.help.empty()) {
            text += OptionUsageLines(
                option.name, option.valueName, option.help,
                OptionRangeText(option.kind, option.low, option.high, option.wants));
        }
    }
    return text;
}

}  // namespace plinvar
