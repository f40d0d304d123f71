/*
 * Checks the option table from both sides: the help text made from an option, and the reading of a
 * command line into a settings struct. The text tests compare exact strings, so a change of
 * column, wording or unit shows here. The reading test runs a small table twice over the same
 * settings, first with good values and then with a refused one.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/OptionTable.h"

namespace plinvar {
namespace {

// Help starts after 20 columns and may fill the 60 that remain. "  --abcdefghijk NN" is 18 wide
// and leaves the two spaces that must part it from the help; with "NNN" it is 19, so the help
// moves to a line of its own.
TEST(OptionUsageLines, WrapsTheHelpAtWordsWithinEightyColumns) {
    struct Case {
        const char* name;
        const char* valueName;
        const char* help;
        const char* lines;
    };
    const Case cases[] = {
        {"--plain", "", "one line", "  --plain           one line\n"},
        // The longest label that keeps its help on the same line.
        {"--abcdefghijk", "NN", "help", "  --abcdefghijk NN  help\n"},
        {"--abcdefghijk", "NNN", "help", "  --abcdefghijk NNN\n                    help\n"},
        {"--x", "",
         "sixty characters of help fill a line to the eightieth column and one more word wraps",
         "  --x               sixty characters of help fill a line to the eightieth column\n"
         "                    and one more word wraps\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OptionUsageLines(c.name, c.valueName, c.help), c.lines);
    }
}

// Duration limits are given in milliseconds and said in a unit that fits evenly: 86'400'000 is
// 24h, while 90'000 is a minute and a half and so stays 90s. A Custom option has no numbers to
// say, so its own words are returned.
TEST(OptionRangeText, SaysTheRangeAsTheOptionIsWritten) {
    EXPECT_EQ(OptionRangeText(OptionKind::WholeNumber, -1, 7, ""), "-1 to 7");
    EXPECT_EQ(OptionRangeText(OptionKind::Duration, 0, 86'400'000, ""),
              "such as 90s, 10m or 2h, up to 24h");
    EXPECT_EQ(OptionRangeText(OptionKind::Duration, 0, 90'000, ""),
              "such as 90s, 10m or 2h, up to 90s");
    EXPECT_EQ(OptionRangeText(OptionKind::Custom, 0, 0, "an address"), "an address");
    EXPECT_EQ(OptionHelpText("wait ({range}; default 3)", "1 to 5"), "wait (1 to 5; default 3)");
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
                 // Stored before it is judged, so picks is compared before the refused value is
                 // read.
                 s.picks.push_back(value);
                 return value == "red" || value == "blue";
             }},
    };
    Settings settings;
    // Covers both spellings, "--name=value" and the value as the next argument.
    const auto good = ReadOptions(std::span<const Option<Settings>>(table),
                                  {"--pick=red", "--size", "3", "--pick", "blue"}, settings);
    EXPECT_EQ(good.error, "");
    // Counts each time an option is given, not each name: --pick twice and --size once.
    EXPECT_EQ(good.given.size(), 3u);
    EXPECT_TRUE(good.Gave("--size"));
    EXPECT_EQ(settings.size, 3);
    EXPECT_EQ(settings.picks, (std::vector<std::string>{"red", "blue"}));
    const auto bad =
        ReadOptions(std::span<const Option<Settings>>(table), {"--pick", "green"}, settings);
    EXPECT_EQ(bad.error, "--pick takes red or blue, not 'green'");
    // An option whose value was refused does not count as given.
    EXPECT_FALSE(bad.Gave("--pick"));
}

}  // namespace
}  // namespace plinvar
