#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "fakes/ChildProcess.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"

namespace plinvar {
namespace {

// Whatever a path leads to, the answer comes at once: a FIFO nobody writes to would hold a
// plain open until a signal, so each of these would hang this test without the check.
TEST(RegularFile, ReadsARegularFileAndNamesWhatElseAPathIs) {
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir.File("file"), "contents\n"));
    ASSERT_EQ(::symlink("file", dir.File("file-link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", dir.File("fifo-link").c_str()), 0);
    // A socket in the file system, as a local server leaves one.
    const UniqueFd server(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.File("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(server.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server.Get(), 1), 0);

    struct Case {
        std::string path;
        const char* error;  // empty: read
    };
    const Case cases[] = {
        {dir.File("file"), ""},
        {dir.File("file-link"), ""},
        {dir.File("fifo"), "is a FIFO (named pipe), not a regular file"},
        {dir.File("fifo-link"), "is a FIFO (named pipe), not a regular file"},
        {dir.Path(), "is a directory"},
        {"/dev/null", "is a character device, not a regular file"},
        {socketPath, "is a socket, not a regular file"},
        {dir.File("missing"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string text;
        const auto error = ReadRegularFile(c.path, text);
        EXPECT_EQ(error.value_or(""), c.error);
        EXPECT_EQ(text, *c.error == '\0' ? "contents\n" : "");
        std::string openError;
        EXPECT_EQ(OpenRegularFile(c.path, openError).IsValid(), *c.error == '\0');
        EXPECT_EQ(openError, c.error);
    }
    EXPECT_TRUE(IsPipe(dir.File("fifo-link")));
    EXPECT_FALSE(IsPipe(dir.File("file")));
    EXPECT_FALSE(IsPipe(dir.File("missing")));
    // A pipe as a shell's "<(command)" hands it over.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const UniqueFd readEnd(ends[0]);
    const UniqueFd writeEnd(ends[1]);
    const std::string pipePath = "/dev/fd/" + std::to_string(readEnd.Get());
    EXPECT_TRUE(IsPipe(pipePath));
    std::string text;
    EXPECT_EQ(ReadRegularFile(pipePath, text), "is a FIFO (named pipe), not a regular file");
}

// A regular file reads as any other: the descriptor waits as usual, it is not non-blocking.
TEST(RegularFile, AnOpenedFileIsAnOrdinaryDescriptor) {
    test::TempDir dir;
    ASSERT_TRUE(test::WriteFile(dir.File("file"), "x"));
    std::string error;
    const UniqueFd file = OpenRegularFile(dir.File("file"), error);
    ASSERT_TRUE(file.IsValid()) << error;
    EXPECT_EQ(::fcntl(file.Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(file.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace plinvar
