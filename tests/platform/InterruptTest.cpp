#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "platform/Interrupt.h"

namespace plinvar {
namespace {

// Each signal that ends a session stops the run as Ctrl-C does; a closed pipe stops nothing.
// Run in a child each, as the handlers belong to the whole process.
TEST(InterruptDeathTest, StopSignalsRaiseTheStopAndAClosedPipeDoesNot) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number);
        EXPECT_EXIT(
            {
                const Interrupt interrupt;
                std::raise(SIGPIPE);
                const bool quietAfterPipe = !interrupt.Raised();
                std::raise(number);
                std::exit(quietAfterPipe && interrupt.Raised() && interrupt.SignalNumber() == number
                              ? 0
                              : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// Every stop signal is handled while the program writes its record: a second one (GNU timeout
// sends two, an operator presses Ctrl-C twice) only hurries the end; the first one counts.
TEST(InterruptDeathTest, ARepeatedSignalHurriesAndNeverKills) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int second : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(second);
        EXPECT_EXIT(
            {
                const Interrupt interrupt;
                std::raise(SIGTERM);
                const bool calmAfterFirst = interrupt.Raised() && !interrupt.Hurry().IsRaised();
                std::raise(second);
                std::raise(second);
                std::exit(calmAfterFirst && interrupt.Hurry().IsRaised() &&
                                  interrupt.SignalNumber() == SIGTERM
                              ? 0
                              : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A stop from inside the program (its parent went away) counts as that signal, first.
TEST(InterruptDeathTest, RaiseAsStopsAsTheSignalWould) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Interrupt interrupt;
            interrupt.RaiseAs(SIGTERM);
            std::exit(interrupt.Raised() && interrupt.SignalNumber() == SIGTERM ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace plinvar
