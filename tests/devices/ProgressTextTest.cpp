/*
 * Checks the text FormatProgressText makes from a caption and a percent, and that EscapeForCaption
 * carries a message through it unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/ProgressText.h"

namespace plinvar {
namespace {

struct ProgressTextCase {
    std::string caption;
    int percent;
    std::string expected;
};

TEST(ProgressText, CaptionIsAFormatWithOnlyPercentD) {
    // Sequences are read left to right and output is not read again: "%%%d" at 42 gives "%" then
    // "42", while "%%d" gives a literal "%d". A percent of zero or less gives empty text whatever
    // the caption.
    const ProgressTextCase cases[] = {
        {"", 37, "37%"},
        {"", 100, "100%"},
        {"Upload firmware %d%%", 1, "Upload firmware 1%"},
        {"Upload firmware %d%%", 100, "Upload firmware 100%"},
        {"Upgrade ...", 100, "Upgrade ..."},
        {"Upload firmware %d%%", 0, ""},
        {"Upgrade ...", -5, ""},
        {"", 0, ""},
        // A device's message may carry any per-cent sequence: only %d and %% are read.
        {"%s%n%x %p", 100, "%s%n%x %p"},
        {"disk 90%% full", 100, "disk 90% full"},
        {"%5d %-d %ld", 100, "%5d %-d %ld"},
        {"trailing %", 100, "trailing %"},
        {"%d and %d", 7, "7 and 7"},
        {"%%d", 100, "%d"},
        {"%%%d", 42, "%42"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatProgressText(c.caption, c.percent), c.expected)
            << "caption \"" << c.caption << "\" at " << c.percent;
    }
}

TEST(ProgressText, EscapedMessageShowsUnchanged) {
    const std::string messages[] = {"", "plain", "100% done", "%s%n%d%%", "%"};
    for (const auto& message : messages) {
        const std::string shown = FormatProgressText(EscapeForCaption(message), 100);
        // Escaping cannot preserve an empty message, because an empty caption shows the bare
        // percentage.
        EXPECT_EQ(shown, message.empty() ? "100%" : message);
    }
}

}  // namespace
}  // namespace plinvar
