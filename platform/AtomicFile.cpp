#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::optional<std::string> ReplaceFileAtomically(const std::string& path,
                                                 std::string_view contents) {
    if (path.empty() || path.back() == '/') {
        return SystemError(EISDIR);
    }
    std::string temporary;
    UniqueFd file = CreateTemporary(path, temporary);
    if (!file.IsValid()) {
        return SystemError(errno);
    }
    if (!WriteAll(file.Get(), contents) || ::fsync(file.Get()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SystemError(error);
    }
    file.Reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return SystemError(error);
    }
    // The rename is on disk only once the folder is; some file systems cannot flush a folder
    // (EINVAL), and the new file is in place either way.
    const UniqueFd folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid() && ::fsync(folder.Get()) != 0 && errno != EINVAL) {
        return "written, but the folder could not be flushed to disk: " + SystemError(errno);
    }
    return std::nullopt;
}

}  // namespace plinvar
