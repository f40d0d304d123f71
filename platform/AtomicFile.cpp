#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "platform/UniqueFd.h"

namespace plinvar {

namespace {

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string SystemError(int error) {
    return std::strerror(error);
}

// Creates a new file next to `path` under a name of its own. Created with mode 0666 rather
// than by mkstemp (0600), so the kernel applies the umask and any default ACL of the folder
// exactly as for a file the user makes; reading the umask back is not thread-safe.
UniqueFd CreateTemporary(const std::string& path, std::string& name) {
    std::random_device random;
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string folder = Folder(path);
    const std::string base = path.substr(path.rfind('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(8, 'x');
        for (char& c : suffix) {
            c = kLetters[random() % (sizeof kLetters - 1)];
        }
        name = folder + "/." + base + "." + suffix;
        UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.IsValid() || errno != EEXIST) {
            return fd;
        }
    }
    return UniqueFd();
}

// The path a chain of symbolic links at `path` ends on (`path` itself when it is no link);
// none when the chain does not end (a loop). Links in the folders are left to the system.
std::optional<std::string> FollowLinks(std::string path) {
    constexpr int kMostLinks = 40;  // as the system's own limit on a path's links
    for (int hop = 0; hop < kMostLinks; ++hop) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) {
            return path;  // not a link, or nothing there yet
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.front() == '/' ? target : Folder(path) + "/" + target;
    }
    errno = ELOOP;
    return std::nullopt;
}

// The target as it stands: none when it does not exist yet, else its status. Fails (false)
// for a target that cannot be replaced; `error` then says why.
bool InspectTarget(const std::string& path, std::optional<struct stat>& existing,
                   std::string& error) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return true;
        }
        error = SystemError(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        error = S_ISDIR(status.st_mode) ? SystemError(EISDIR) : "not a regular file";
        return false;
    }
    existing = status;
    return true;
}

// Gives the new file the old one's owner, group and mode before it takes the old one's place.
bool KeepOwnerAndMode(int fd, const struct stat& old) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return false;
    }
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<std::string> ReplaceFileAtomically(const std::string& path, std::string_view contents,
                                                 UniqueFd* keep) {
    bool handedOut = false;
    return ReplaceFileAtomically(
        path,
        [&](std::string_view& piece) {
            piece = handedOut ? std::string_view() : contents;
            handedOut = true;
            return true;
        },
        keep);
}

std::optional<std::string> ReplaceFileAtomically(const std::string& path, const FilePieces& pieces,
                                                 UniqueFd* keep) {
    if (path.empty() || path.back() == '/') {
        return SystemError(EISDIR);
    }
    const std::optional<std::string> target = FollowLinks(path);
    if (!target) {
        return SystemError(errno);
    }
    std::optional<struct stat> existing;
    std::string refusal;
    if (!InspectTarget(*target, existing, refusal)) {
        return refusal;
    }
    std::string temporary;
    UniqueFd file = CreateTemporary(*target, temporary);
    if (!file.IsValid()) {
        return SystemError(errno);
    }
    if (existing && !KeepOwnerAndMode(file.Get(), *existing)) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SystemError(error);
    }
    for (std::string_view piece;;) {
        if (!pieces(piece)) {
            ::unlink(temporary.c_str());
            return std::string(kWriteGivenUp);
        }
        if (piece.empty()) {
            break;
        }
        if (!WriteAll(file.Get(), piece)) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return SystemError(error);
        }
    }
    if (::fsync(file.Get()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SystemError(error);
    }
    if (::rename(temporary.c_str(), target->c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SystemError(error);
    }
    // The rename is on disk only once the folder is; some file systems cannot flush a folder
    // (EINVAL), and the new file is in place either way.
    const UniqueFd folder(::open(Folder(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid() && ::fsync(folder.Get()) != 0 && errno != EINVAL) {
        return "written, but the folder could not be flushed to disk: " + SystemError(errno);
    }
    if (keep != nullptr) {
        *keep = std::move(file);
    }
    return std::nullopt;
}

}  // namespace plinvar
