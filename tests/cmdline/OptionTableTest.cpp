/*
 * Checks how command-line options are described and read. Usage lines are laid out with the help
 * in a fixed column, a range is put into words according to the option's kind, and ReadOptions
 * walks the arguments against a table whose callbacks write into a caller's settings struct. Its
 * result carries an error text, empty on success, and the options that were given.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "cmdline/OptionTable.h"

namespace plinvar {
namespace {

TEST(OptionUsageLines, WrapsTheHelpAtWordsWithinEightyColumns) {
    struct Case {
        const char* name;
        const char* valueName;
        const char* help;
        const char* range;
        const char* lines;
    };
    // Help starts after 20 columns and needs two blanks before it. "  --abcdefghijk NN" is 18 wide
    // and just fits; one more letter moves the help to its own line. In the range row the first
    // line ends at column 76, so "(1" would still fit, yet the whole "(1 to 1000000)" moves down.
    const Case cases[] = {
        {"--plain", "", "one line", "", "  --plain           one line\n"},
        // The longest label that keeps its help on the same line.
        {"--abcdefghijk", "NN", "help", "", "  --abcdefghijk NN  help\n"},
        {"--abcdefghijk", "NNN", "help", "", "  --abcdefghijk NNN\n                    help\n"},
        {"--x", "",
         "sixty characters of help fill a line to the eightieth column and one more word wraps", "",
         "  --x               sixty characters of help fill a line to the eightieth column\n"
         "                    and one more word wraps\n"},
        // A range stays whole on the next line rather than being split.
        {"--n", "N", "the help fills the line up to the last few columns, then ({range})",
         "1 to 1000000",
         "  --n N             the help fills the line up to the last few columns, then\n"
         "                    (1 to 1000000)\n"},
        // One too long for a line wraps at its words.
        {"--n", "", "a list: {range}",
         "one two three four five six seven eight nine ten eleven twelve thirteen",
         "  --n               a list: one two three four five six seven eight nine ten\n"
         "                    eleven twelve thirteen\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OptionUsageLines(c.name, c.valueName, c.help, c.range), c.lines);
    }
}

TEST(OptionRangeText, SaysTheRangeAsTheOptionIsWritten) {
    EXPECT_EQ(OptionRangeText(OptionKind::WholeNumber, -1, 7, ""), "-1 to 7");
    EXPECT_EQ(OptionRangeText(OptionKind::Duration, 0, 86'400'000, ""),
              "such as 90s, 10m or 2h, up to 24h");
    // The limit is in milliseconds: 90'000 is 90 seconds, no whole number of minutes, so it is
    // said in seconds, while 86'400'000 above comes out as 24h.
    EXPECT_EQ(OptionRangeText(OptionKind::Duration, 0, 90'000, ""),
              "such as 90s, 10m or 2h, up to 90s");
    EXPECT_EQ(OptionRangeText(OptionKind::Custom, 0, 0, "an address"), "an address");
}

struct Settings {
    int size = 0;
    std::string name;
    std::vector<std::string> picks;
};

// A Custom option's own reading refuses a value as the built-in kinds do; a repeated option
// is read each time.
TEST(ReadOptions, RefusesAValueWithTheOptionsOwnWords) {
    const Option<Settings> table[] = {
        {.name = "--size",
         .kind = OptionKind::WholeNumber,
         .low = 1,
         .high = 9,
         .set = [](Settings& s, const OptionValue& v) { s.size = static_cast<int>(v.number); }},
        {.name = "--pick",
         .kind = OptionKind::Custom,
         .wants = "red or blue",
         .accept =
             [](Settings& s, const std::string& value) {
                 // Stored before it is judged, so picks records each call of accept in argument
                 // order.
                 s.picks.push_back(value);
                 return value == "red" || value == "blue";
             }},
    };
    Settings settings;
    const auto good = ReadOptions(std::span<const Option<Settings>>(table),
                                  {"--pick=red", "--size", "3", "--pick", "blue"}, settings);
    EXPECT_EQ(good.error, "");
    // Counts occurrences, not distinct names: --pick twice and --size once.
    EXPECT_EQ(good.given.size(), 3u);
    EXPECT_TRUE(good.Gave("--size"));
    EXPECT_EQ(settings.size, 3);
    EXPECT_EQ(settings.picks, (std::vector<std::string>{"red", "blue"}));
    const auto bad =
        ReadOptions(std::span<const Option<Settings>>(table), {"--pick", "green"}, settings);
    EXPECT_EQ(bad.error, "--pick takes red or blue, not 'green'");
    // A refused option does not count as given.
    EXPECT_FALSE(bad.Gave("--pick"));
}

}  // namespace
}  // namespace plinvar
