#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "cmdline/CommandLine.h"

namespace plinvar {
namespace {

TEST(ParseWholeNumber, TakesOnlyAPlainDecimalNumberWithinItsBounds) {
    struct Case {
        const char* text;
        long low;
        long high;
        std::optional<long> expected;
    };
    const std::vector<Case> cases = {
        {"69", 1, 65535, 69},
        {"1", 1, 65535, 1},          // both bounds are inside
        {"65535", 1, 65535, 65535},  //
        {"0", 1, 65535, std::nullopt},
        {"65536", 1, 65535, std::nullopt},
        {"-1", 0, 100, std::nullopt},
        {"-5", -10, 10, -5},
        {"007", 0, 100, 7},  // leading zeros are still decimal, never octal
        {"", 0, 100, std::nullopt},
        {" 5", 0, 100, std::nullopt},
        {"5 ", 0, 100, std::nullopt},
        {"+5", 0, 100, std::nullopt},
        {"5x", 0, 100, std::nullopt},
        {"0x10", 0, 100, std::nullopt},
        {"1e3", 0, 5000, std::nullopt},
        {"2.5", 0, 100, std::nullopt},
        {"-", 0, 100, std::nullopt},
        {"99999999999999999999999", 0, LONG_MAX, std::nullopt},  // too large to hold
        {"9223372036854775807", 0, LONG_MAX, LONG_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseWholeNumber(c.text, c.low, c.high), c.expected)
            << "'" << c.text << "' in " << c.low << ".." << c.high;
    }
    // A number followed by a NUL byte is not the number alone.
    EXPECT_EQ(ParseWholeNumber(std::string("5\0", 2), 0, 100), std::nullopt);
}

// Reads every option as a "name=value" pair, or the name alone when `valued` says it takes
// no value; "name=<none>" when a value was missing.
std::vector<std::string> Walk(const std::vector<std::string>& args,
                              const std::vector<std::string>& valued) {
    std::vector<std::string> seen;
    CommandLineReader reader(args);
    while (reader.Next()) {
        std::string entry = reader.Name();
        if (std::find(valued.begin(), valued.end(), reader.Name()) != valued.end()) {
            entry += '=';
            entry += reader.TakeValue().value_or("<none>");
        } else if (reader.HasAttachedValue()) {
            entry += "=<attached>";
        }
        seen.push_back(entry);
    }
    return seen;
}

TEST(ParseDuration, TakesANumberWithAUnitWithinTheLimit) {
    using std::chrono::milliseconds;
    const milliseconds day = std::chrono::hours(24);
    const std::pair<const char*, std::optional<milliseconds>> cases[] = {
        {"500ms", milliseconds(500)},
        {"90s", std::chrono::seconds(90)},
        {"90", std::chrono::seconds(90)},
        {"10m", std::chrono::minutes(10)},
        {"2h", std::chrono::hours(2)},
        {"24h", day},
        {"25h", std::nullopt},
        {"1441m", std::nullopt},
        {"0s", std::nullopt},
        {"-5m", std::nullopt},
        {"1.5m", std::nullopt},
        {"10 m", std::nullopt},
        {"10M", std::nullopt},
        {"m", std::nullopt},
        {"ms", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999s", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseDuration(text, day), expected) << text;
    }
}

TEST(CommandLineReader, TakesAValueFromTheSameOrTheNextArgument) {
    const std::vector<std::string> valued = {"--devices", "--port"};
    using List = std::vector<std::string>;
    EXPECT_EQ(Walk({"--devices", "a.dlst", "--port=69"}, valued),
              (List{"--devices=a.dlst", "--port=69"}));
    // Only the first "=" splits; an empty attached value is a value.
    EXPECT_EQ(Walk({"--devices=a=b.dlst", "--port="}, valued),
              (List{"--devices=a=b.dlst", "--port="}));
    // "-" and option-like words are values where a value is due.
    EXPECT_EQ(Walk({"--devices", "-", "--port", "--devices"}, valued),
              (List{"--devices=-", "--port=--devices"}));
    EXPECT_EQ(Walk({"--devices"}, valued), (List{"--devices=<none>"}));
    // A flag given a value is seen as such, so the caller can refuse it.
    EXPECT_EQ(Walk({"--check=yes", "--check"}, valued), (List{"--check=<attached>", "--check"}));
    // Single-dash words and a bare "--=x" are never split.
    EXPECT_EQ(Walk({"-x=1", "--=x", "plain=word"}, valued), (List{"-x=1", "--=x", "plain=word"}));
}

}  // namespace
}  // namespace plinvar
