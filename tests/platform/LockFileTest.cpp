#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/ChildProcess.h"
#include "platform/LockFile.h"

namespace plinvar {
namespace {

// One holder at a time, named by its process; the name is free again once it lets go, and
// nothing of the lock is left behind.
TEST(LockFile, OneHolderAtATimeNamedByItsProcess) {
    test::TempDir dir;
    const std::string path = dir.File("report.json.lock");
    LockAttempt first = TryLockFile(path);
    ASSERT_TRUE(first.lock.has_value()) << first.error;
    const LockAttempt second = TryLockFile(path);
    EXPECT_FALSE(second.lock.has_value());
    EXPECT_TRUE(second.held);
    EXPECT_EQ(second.holder, ::getpid());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    first.lock.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
    LockAttempt again = TryLockFile(path);
    EXPECT_TRUE(again.lock.has_value()) << again.error;
}

// Readers share the lock with each other, never with its exclusive holder; the last reader
// to let go removes the file, as the exclusive holder does.
TEST(LockFile, ReadersShareItAndKeepTheWriterOut) {
    test::TempDir dir;
    const std::string path = dir.File("report.json.lock");
    LockAttempt reader = TryLockFile(path, LockMode::Shared);
    ASSERT_TRUE(reader.lock.has_value()) << reader.error;
    LockAttempt other = TryLockFile(path, LockMode::Shared);
    ASSERT_TRUE(other.lock.has_value()) << other.error;
    const LockAttempt writer = TryLockFile(path);
    EXPECT_TRUE(writer.held);
    EXPECT_EQ(writer.holder, ::getpid());

    reader.lock.reset();
    EXPECT_TRUE(std::filesystem::exists(path)) << "another reader still holds it";
    EXPECT_TRUE(TryLockFile(path).held);
    other.lock.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    LockAttempt kept = TryLockFile(path);
    ASSERT_TRUE(kept.lock.has_value()) << kept.error;
    const LockAttempt late = TryLockFile(path, LockMode::Shared);
    EXPECT_FALSE(late.lock.has_value());
    EXPECT_TRUE(late.held);
    EXPECT_EQ(late.holder, ::getpid());
}

// A lock folder may be shared with other users: a link or a FIFO in a lock's place is never
// followed or waited on.
TEST(LockFile, ALinkOrAFifoInItsPlaceIsRefused) {
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir.File("victim"), "keep"));
    ASSERT_EQ(::symlink(dir.File("victim").c_str(), dir.File("link.lock").c_str()), 0);
    const LockAttempt link = TryLockFile(dir.File("link.lock"));
    EXPECT_FALSE(link.lock.has_value());
    EXPECT_FALSE(link.held);
    EXPECT_FALSE(link.error.empty());
    EXPECT_EQ(test::ReadFile(dir.File("victim")), "keep");

    ASSERT_EQ(::mkfifo(dir.File("fifo.lock").c_str(), 0600), 0);
    const LockAttempt fifo = TryLockFile(dir.File("fifo.lock"));
    EXPECT_FALSE(fifo.lock.has_value());
    EXPECT_EQ(fifo.error, "not a regular file");
}

}  // namespace
}  // namespace plinvar
