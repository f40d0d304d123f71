#include <gtest/gtest.h>

#include "text/DurationText.h"

namespace plinvar {
namespace {

using std::chrono::milliseconds;

// One form for an option's range, a run's settings and a time limit's reason: the largest
// unit that holds the duration whole.
TEST(DurationText, LargestWholeUnit) {
    const struct {
        milliseconds duration;
        const char* text;
    } cases[] = {
        {milliseconds(0), "0s"},          {milliseconds(1500), "1500ms"},
        {milliseconds(90'000), "90s"},    {milliseconds(600'000), "10m"},
        {milliseconds(7'200'000), "2h"},  {milliseconds(86'400'000), "24h"},
        {milliseconds(5'400'000), "90m"}, {milliseconds(3'601'000), "3601s"},
        {milliseconds(1), "1ms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationText(c.duration), c.text) << c.duration.count();
    }
}

}  // namespace
}  // namespace plinvar
