/*
 * Checks who closes a descriptor as its owner goes away, is moved, reset or released. The tests
 * take real pipe ends and ask the system whether the number is still open, as the holder's own
 * word would not show a leak.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

#include "platform/UniqueFd.h"

namespace plinvar {
namespace {

// F_GETFD fails on a closed number. The answer holds only until something else is opened, as the
// system hands out the lowest free number again.
bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Two fresh descriptors, owned by nobody yet.
std::pair<int, int> MakePipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    return {ends[0], ends[1]};
}

TEST(UniqueFd, ClosesWhatItHoldsOnceWhenItGoes) {
    const auto [readEnd, writeEnd] = MakePipe();
    {
        const UniqueFd holder(readEnd);
        EXPECT_TRUE(holder.IsValid());
        EXPECT_EQ(holder.Get(), readEnd);
    }
    EXPECT_FALSE(IsOpen(readEnd));
    EXPECT_FALSE(UniqueFd().IsValid());
    EXPECT_FALSE(UniqueFd(-1).IsValid());
    ::close(writeEnd);
}

TEST(UniqueFd, MovingHandsOverOwnershipAndClosesTheReplacedDescriptor) {
    const auto [readEnd, writeEnd] = MakePipe();
    UniqueFd first(readEnd);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.IsValid());  // a moved-from holder holds nothing
    EXPECT_EQ(second.Get(), readEnd);

    UniqueFd third(writeEnd);
    // Two things must happen here: writeEnd, held so far, is closed, and readEnd changes hands
    // without being closed.
    third = std::move(second);
    EXPECT_FALSE(IsOpen(writeEnd)) << "the descriptor it held before is closed";
    EXPECT_TRUE(IsOpen(readEnd));
    EXPECT_EQ(third.Get(), readEnd);

    third.Reset();
    EXPECT_FALSE(IsOpen(readEnd));
    EXPECT_FALSE(third.IsValid());
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpWithoutClosingIt) {
    const auto [readEnd, writeEnd] = MakePipe();
    int released = -1;
    {
        UniqueFd holder(readEnd);
        released = holder.Release();
        EXPECT_FALSE(holder.IsValid());
    }
    EXPECT_EQ(released, readEnd);
    EXPECT_TRUE(IsOpen(readEnd));
    // The released descriptor has no owner, so a new holder takes it and closes it at the end of
    // the test.
    UniqueFd same(readEnd);
    same.Reset(readEnd);  // holding the same number again must not close it
    EXPECT_TRUE(IsOpen(readEnd));
    ::close(writeEnd);
}

}  // namespace
}  // namespace plinvar
