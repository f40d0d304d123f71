// Terminal columns counted in cells.

#include <gtest/gtest.h>

#include <string>

#include "cli/DisplayWidth.h"
#include "text/SafeText.h"

namespace plinvar {
namespace {

// Checks that text is measured, cut and padded by terminal cells rather than by bytes or code
// points. The first test fixes absolute widths, the second ties measuring to the text
// ReplaceControls yields, and the third builds on both by checking CutToWidth and FitToWidth
// against DisplayWidth.
TEST(DisplayWidth, CellsOfWideNarrowAndCombiningCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t cells;
    };
    // Two CJK characters take 2 cells each, giving 4, while a combining mark or zero-width space
    // adds 0. The zero-width literal is split because a following "b" would otherwise be read as
    // part of the hex escape.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "abc", 3},
        {"precomposed e acute", "\xc3\xa9", 1},
        {"e and combining acute", "e\xcc\x81", 1},
        {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", 4},
        {"Hangul syllable", "\xed\x95\x9c", 2},
        {"full-width A", "\xef\xbc\xa1", 2},
        {"emoji", "\xf0\x9f\x98\x80", 2},
        {"zero-width space",
         "a\xe2\x80\x8b"
         "b",
         2},
        {"control counts as its ?", "\x1b", 1},
        {"invalid byte counts as its ?", "\xff", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayWidth(c.text), c.cells);
    }
}

TEST(DisplayWidth, MeasuresATextAsItIsShown) {
    // Controls and broken UTF-8 are shown as one "?" each, so a text takes as many cells
    // before ReplaceControls as after.
    const std::string texts[] = {
        "\x1b]0;title\x07ok\r\n\t",
        std::string("a\0b", 3),
        "\xc2\x9b"
        "31m",
        "\x80\x90\x9f",
        "a\xff",
        "\xe6\x97",
        "\xc0\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xc2\xa0\xc3\xa9",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // This compares two measurements, so it shows agreement, not the right count. For "a\xff"
        // both sides should be 2: one for the letter and one for the "?".
        EXPECT_EQ(DisplayWidth(text), DisplayWidth(ReplaceControls(text)));
    }
}

TEST(DisplayWidth, FitPadsAndCutsInCellsWithoutSplittingCharacters) {
    // Nine bytes, three per character, but six cells.
    const std::string nihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three wide characters
    struct Case {
        const char* name;
        std::string text;
        std::size_t cells;
        std::string cut;
        std::string fitted;
    };
    // With 5 cells, two wide characters use 4 and the third would need 6, so the cut keeps 6 bytes
    // and fitting adds one space. A combining mark needs no cell, so it stays even when its letter
    // has filled the width.
    const Case cases[] = {
        {"shorter is padded", "abc", 5, "abc", "abc  "},
        {"longer is cut", "abcdef", 3, "abc", "abc"},
        {"wide character at the edge left out", nihongo, 5, nihongo.substr(0, 6),
         nihongo.substr(0, 6) + " "},
        {"wide characters that fit", nihongo, 6, nihongo, nihongo},
        {"mark stays with its letter", "e\xcc\x81xy", 1, "e\xcc\x81", "e\xcc\x81"},
        {"no room", nihongo, 0, "", ""},
        {"wide padded", "\xef\xbc\xa1", 3, "\xef\xbc\xa1", "\xef\xbc\xa1 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutToWidth(c.text, c.cells), c.cut);
        EXPECT_EQ(FitToWidth(c.text, c.cells), c.fitted);
        // The fitted text must fill the width exactly, including 0, or columns after it would
        // shift.
        EXPECT_EQ(DisplayWidth(FitToWidth(c.text, c.cells)), c.cells);
    }
}

}  // namespace
}  // namespace plinvar
