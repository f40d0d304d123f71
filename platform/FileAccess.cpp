/*
 * Reads whole files of at most 1 MiB after checking the owner, mode and type of the opened
 * descriptor, so a name switched in between cannot swap the file. The three public readers differ
 * only in the Guard they hand to ReadChecked, which does all the work. OthersMayRead stands apart:
 * it looks a file up by name and reads nothing.
 */
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/UniqueFd.h"

namespace plinvar {

bool OthersMayRead(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

namespace {

// The most a file of credentials may hold; more is not one.
constexpr off_t kLargestSecretsFile = 1 << 20;

// Opens without following into a FIFO's wait, and checks what was opened, not the name again.
enum class Guard { None, Private, NotWritableByOthers };

// Checks run from type to owner to mode to size, and the first to fail sets `error`. Callers must
// go by `ok`: a read that fails midway leaves the part read so far in `content`.
PrivateFileRead ReadChecked(const std::string& path, Guard guard) {
    const bool privateOnly = guard == Guard::Private;
    PrivateFileRead read;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    if (!fd.IsValid() || ::fstat(fd.Get(), &status) != 0) {
        read.error = std::strerror(errno);
        return read;
    }
    if (!S_ISREG(status.st_mode)) {
        read.error = "not a regular file";
        return read;
    }
    if (privateOnly && status.st_uid != ::geteuid()) {
        read.error = "owned by another user (it must be yours)";
        return read;
    }
    // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
    if (privateOnly && (status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
        read.error = std::string("mode ") + mode +
                     " lets other users at it (it must be 0600 or stricter: chmod 600)";
        return read;
    }
    if (guard == Guard::NotWritableByOthers) {
        if (status.st_uid != ::geteuid() && status.st_uid != 0) {
            read.error = "owned by another user (it must be yours or root's)";
            return read;
        }
        // Reading by others is fine here: 0644 passes, 0664 does not.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            read.error = std::string("mode ") + mode + " lets other users change it (chmod go-w)";
            return read;
        }
    }
    // Turns a large file away before anything is read.
    if (status.st_size > kLargestSecretsFile) {
        read.error = "larger than 1 MiB";
        return read;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            read.error = std::strerror(errno);
            return read;
        }
        if (count == 0) {
            break;
        }
        read.content.append(buffer, static_cast<std::size_t>(count));
        // Counted again while reading, since the file may grow after fstat() or, as under /proc,
        // report a size of 0.
        if (read.content.size() > static_cast<std::size_t>(kLargestSecretsFile)) {
            read.error = "larger than 1 MiB";
            return read;
        }
    }
    read.ok = true;
    return read;
}

}  // namespace

PrivateFileRead ReadPrivateFile(const std::string& path) {
    return ReadChecked(path, Guard::Private);
}

PrivateFileRead ReadRegularFile(const std::string& path) {
    return ReadChecked(path, Guard::None);
}

PrivateFileRead ReadTrustedFile(const std::string& path) {
    return ReadChecked(path, Guard::NotWritableByOthers);
}

}  // namespace plinvar
