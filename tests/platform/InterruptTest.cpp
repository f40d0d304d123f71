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

}  // namespace
}  // namespace plinvar
