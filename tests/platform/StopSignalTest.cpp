/*
 * Checks a stop flag that can cut waits short, first in a plain sleep and then in a wait for a
 * descriptor. SleepFor returns true when the time ran out and false when the stop ended it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/DescriptorWait.h"
#include "platform/StopSignal.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, SleepRunsOutWhenNotRaised) {
    StopSignal stop;
    EXPECT_TRUE(stop.SleepFor(5ms));
    EXPECT_TRUE(stop.SleepFor(0ms));
    EXPECT_FALSE(stop.IsRaised());
}

TEST(StopSignal, RaiseWakesASleepFromAnotherThread) {
    StopSignal stop;
    // If the raise happens to come before the sleep begins, the sleep must still return false, so
    // the result does not hang on timing.
    std::thread raiser([&] {
        std::this_thread::sleep_for(20ms);
        stop.Raise();
    });
    // A minute-long sleep that must end as soon as the signal is raised.
    EXPECT_FALSE(stop.SleepFor(60s));
    raiser.join();
    EXPECT_TRUE(stop.IsRaised());
    stop.Raise();  // idempotent
    EXPECT_FALSE(stop.SleepFor(1s));
}

TEST(DescriptorWait, ReportsReadyTimedOutStoppedAndFailed) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    StopSignal stop;

    EXPECT_EQ(WaitForDescriptor(pair[0], 0ms, &stop), WaitOutcome::TimedOut);
    EXPECT_EQ(WaitForDescriptor(pair[0], 10ms, nullptr), WaitOutcome::TimedOut);

    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_EQ(WaitForDescriptor(pair[0], 1s, &stop), WaitOutcome::Ready);

    // The byte written above was never read, so the descriptor is still ready; the stop must win
    // over it.
    stop.Raise();
    EXPECT_EQ(WaitForDescriptor(pair[0], 1s, &stop), WaitOutcome::Stopped);

    ::close(pair[0]);
    ::close(pair[1]);
    // Both ends are closed by now, so the number names no open descriptor.
    EXPECT_EQ(WaitForDescriptor(pair[0], 1s, nullptr), WaitOutcome::Failed);
}

}  // namespace
}  // namespace plinvar
