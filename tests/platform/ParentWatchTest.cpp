#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/ParentWatch.h"

namespace plinvar {
namespace {

// The parent read at start-up is the one watched; another one means it ended already and
// this process was handed on. Run in a child each: the request belongs to the process.
TEST(ParentWatchDeathTest, WatchesOnlyTheParentThatStartedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        std::exit(SignalWhenParentEnds(SIGTERM, ::getppid()) == ParentWatch::Watching ? 0 : 1),
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        std::exit(SignalWhenParentEnds(SIGTERM, ::getppid() + 1) == ParentWatch::AlreadyGone ? 0
                                                                                             : 1),
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace plinvar
