#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plinvar {

namespace {

// What a file that is not a regular one is, as the refusal names it.
std::string NotRegular(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "is a directory";
    }
    const char* kind = "is not a regular file";
    if (S_ISFIFO(mode)) {
        kind = "is a FIFO (named pipe)";
    } else if (S_ISCHR(mode)) {
        kind = "is a character device";
    } else if (S_ISBLK(mode)) {
        kind = "is a block device";
    } else if (S_ISSOCK(mode)) {
        kind = "is a socket";
    } else {
        return kind;
    }
    return std::string(kind) + ", not a regular file";
}

}  // namespace

UniqueFd OpenRegularFile(const std::string& path, std::string& error) {
    // Looked at before it is opened, so a device is never opened at all.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        error = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = NotRegular(status.st_mode);
        return {};
    }
    // The path may lead elsewhere by now: opened without waiting, and looked at once more.
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0) {
        error = std::strerror(errno);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        error = NotRegular(status.st_mode);
        return {};
    }
    // A regular file's reads never wait; the flag goes so the descriptor reads as any other.
    const int flags = ::fcntl(file.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = std::strerror(errno);
        return {};
    }
    return file;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::string& text) {
    std::string error;
    const UniqueFd file = OpenRegularFile(path, error);
    if (!file.IsValid()) {
        return error;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::string(std::strerror(errno));
        }
        if (got == 0) {
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool IsPipe(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace plinvar
