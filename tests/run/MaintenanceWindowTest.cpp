/*
 * Checks the path from an operator's text to a concrete run window. ParseWindow and ParseDeadline
 * turn text into minutes of the day with an optional zone offset, and ResolveRunWindow places
 * those on the calendar relative to a given moment. That moment is a fixed constant passed in as
 * an argument, so the expected times don't depend on the day the tests run.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "run/MaintenanceWindow.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2026-12-18T05:00:00Z
const system_clock::time_point kFiveUtc = system_clock::from_time_t(1'797'570'000);

system_clock::time_point Utc(int dayOffset, int hours, int minutes = 0) {
    // Hours count from midnight UTC of the fixed day, so the 5 already in kFiveUtc comes off:
    // Utc(1, 2) is 24 h - 3 h later, 02:00 the next day.
    return kFiveUtc + std::chrono::days(dayOffset) + std::chrono::hours(hours - 5) +
           std::chrono::minutes(minutes);
}

TEST(ParseWindow, ReadsTimesAndZones) {
    struct Case {
        const char* text;
        int opens, closes;
        // Minutes east of UTC, so -0530 is -330. No zone stays nullopt, which is distinct from an
        // explicit UTC, 0.
        std::optional<int> offset;
    };
    const Case cases[] = {
        {"02:00-04:00", 120, 240, std::nullopt}, {"22:00-01:30 UTC", 1320, 90, 0},
        {"02:00-04:00Z", 120, 240, 0},           {"02:00-04:00 +01:00", 120, 240, 60},
        {"02:00-04:00 -0530", 120, 240, -330},   {"00:00-23:59 UTC+2", 0, 1439, 120},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto window = ParseWindow(c.text, error);
        ASSERT_TRUE(window) << c.text << ": " << error;
        EXPECT_EQ(window->opens, (DayTime{c.opens, c.offset})) << c.text;
        EXPECT_EQ(window->closes, (DayTime{c.closes, c.offset})) << c.text;
    }
    // Equal ends are refused, while an end earlier than the start is valid and means the window
    // crosses midnight.
    for (const char* bad :
         {"", "2:00-4:00", "02:00", "24:00-01:00", "02:60-03:00", "02:00-02:00",
          "02:00-04:00 Europe/Berlin", "02:00-04:00 +15", "02:00_04:00", "02:00-04:00 +1:00"}) {
        std::string error;
        EXPECT_FALSE(ParseWindow(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(ParseDeadline, ReadsATimeOrADateAndTime) {
    std::string error;
    // A time without a date leaves the date fields at their defaults; the day is chosen only when
    // the window is resolved.
    EXPECT_EQ(ParseDeadline("04:00", error), (DeadlineOption{{240, std::nullopt}}));
    EXPECT_EQ(ParseDeadline("2026-12-18T04:00 UTC", error),
              (DeadlineOption{{240, 0}, 2026, 12, 18}));
    EXPECT_EQ(ParseDeadline("2026-12-18 04:00+01:00", error),
              (DeadlineOption{{240, 60}, 2026, 12, 18}));
    for (const char* bad : {"", "4:00", "2026-13-01T04:00", "2026-12-18", "tomorrow", "04:00 CET",
                            "2026-12-18T25:00"}) {
        EXPECT_FALSE(ParseDeadline(bad, error)) << bad;
    }
}

TEST(ResolveRunWindow, FindsTheWindowInForceOrTheNextOne) {
    struct Case {
        const char* window;
        const char* deadline;  // empty: none
        system_clock::time_point opens, closes;
    };
    // The closing moment is already outside the window. A deadline without a date rolls to its
    // next occurrence, but a dated one stays put even when past, so closes can come before opens.
    const Case cases[] = {
        // Closed at 05:00: tomorrow's.
        {"02:00-04:00 UTC", "", Utc(1, 2), Utc(1, 4)},
        // Open now: from now to its end.
        {"04:00-06:00 UTC", "", kFiveUtc, Utc(0, 6)},
        // Across midnight, opened yesterday and still open.
        {"22:00-05:30 UTC", "", kFiveUtc, Utc(0, 5, 30)},
        // Across midnight, closed this morning: tonight's.
        {"22:00-04:00 UTC", "", Utc(0, 22), Utc(1, 4)},
        // 05:00 UTC is 06:00 at +01:00: the window closed just now.
        {"04:30-06:00 +01:00", "", Utc(1, 3, 30), Utc(1, 5)},
        // A deadline alone, later today or tomorrow morning.
        {"", "06:00 UTC", kFiveUtc, Utc(0, 6)},
        {"", "04:00 UTC", kFiveUtc, Utc(1, 4)},
        {"", "2026-12-18T04:00Z", kFiveUtc, Utc(0, 4)},
        // Both: the deadline cuts the window short.
        {"04:00-08:00 UTC", "07:00 UTC", kFiveUtc, Utc(0, 7)},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<WindowOption> window;
        std::optional<DeadlineOption> deadline;
        // ParseWindow refuses empty text, so an absent window has to stay nullopt instead of being
        // parsed.
        if (*c.window != '\0') {
            window = ParseWindow(c.window, error);
        }
        if (*c.deadline != '\0') {
            deadline = ParseDeadline(c.deadline, error);
        }
        const auto resolved = ResolveRunWindow(window, deadline, kFiveUtc);
        ASSERT_TRUE(resolved) << c.window << c.deadline;
        EXPECT_EQ(resolved->opens, c.opens) << c.window << c.deadline;
        EXPECT_EQ(resolved->closes, c.closes) << c.window << c.deadline;
    }
    // With neither option there is nothing to resolve, and the result is empty.
    EXPECT_FALSE(ResolveRunWindow(std::nullopt, std::nullopt, kFiveUtc));
}

}  // namespace
}  // namespace plinvar
