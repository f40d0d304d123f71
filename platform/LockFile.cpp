#include "platform/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PrivateFiles.h"

namespace plinvar {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the lock file without following a link and without waiting on a FIFO. An existing
// file is opened without O_CREAT: in a sticky folder the kernel may refuse O_CREAT on another
// user's file (fs.protected_regular), even to root.
int OpenLockFile(const std::string& path) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        const int made = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (made >= 0 || errno != EEXIST) {
            if (made >= 0) {
                // Readable by everyone, whatever the umask, so other users can see the lock.
                ::fchmod(made, 0644);
            }
            return made;
        }
    }
    errno = EAGAIN;
    return -1;
}

}  // namespace

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
    if (this != &other) {
        Release();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
        m_shared = other.m_shared;
    }
    return *this;
}

HeldLock::~HeldLock() {
    Release();
}

void HeldLock::Release() {
    if (!m_fd.IsValid()) {
        return;
    }
    // Removed while still held, and only when the name still leads to the locked file: a
    // taker that opened it meanwhile finds it gone after its lock and opens the name anew.
    // A reader removes the file only when no other holds it: when its lock can become the
    // only one.
    if (m_shared && ::flock(m_fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        m_fd.Reset(-1);
        return;
    }
    struct stat locked {};
    struct stat named {};
    if (::fstat(m_fd.Get(), &locked) == 0 && ::lstat(m_path.c_str(), &named) == 0 &&
        SameFile(locked, named)) {
        ::unlink(m_path.c_str());
    }
    m_fd.Reset(-1);
}

LockAttempt TryLockFile(const std::string& path, LockMode mode) {
    LockAttempt attempt;
    for (int round = 0; round < 8; ++round) {
        UniqueFd fd(OpenLockFile(path));
        if (!fd.IsValid()) {
            attempt.error = std::strerror(errno);
            return attempt;
        }
        struct stat opened {};
        if (::fstat(fd.Get(), &opened) != 0) {
            attempt.error = std::strerror(errno);
            return attempt;
        }
        if (!S_ISREG(opened.st_mode)) {
            attempt.error = "not a regular file";
            return attempt;
        }
        const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
        if (::flock(fd.Get(), operation | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                attempt.error = std::strerror(errno);
                return attempt;
            }
            attempt.held = true;
            attempt.holder = HolderOf(ReadLockHolders(), path);
            return attempt;
        }
        // The holder before may have removed the name on release: a lock on a file that no
        // longer has it guards nothing.
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && SameFile(opened, named)) {
            attempt.lock.emplace(std::move(fd), path, mode == LockMode::Shared);
            return attempt;
        }
    }
    attempt.error = "the lock file keeps changing";
    return attempt;
}

LockHolders ReadLockHolders() {
    LockHolders holders;
    std::ifstream file("/proc/locks");
    std::string line;
    // "1: FLOCK  ADVISORY  WRITE 4321 fd:01:1234567 0 EOF"; a waiter's line has "->" after
    // the number and holds nothing.
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        long pid = 0;
        std::string where;
        if (!(words >> number >> kind) || kind != "FLOCK" ||
            !(words >> mode >> access >> pid >> where)) {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 && pid > 0) {
            holders[{makedev(major, minor), static_cast<ino_t>(inode)}] = static_cast<pid_t>(pid);
        }
    }
    return holders;
}

pid_t HolderOf(const LockHolders& holders, const std::string& path) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        return 0;
    }
    const auto found = holders.find({named.st_dev, named.st_ino});
    return found != holders.end() ? found->second : 0;
}

std::optional<std::string> MachineLockFolder(std::string& error) {
    constexpr const char* kSystemLocks = "/run/lock";
    struct stat folder {};
    if (::lstat(kSystemLocks, &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == 0 &&
        (folder.st_mode & S_ISVTX) != 0 && ::access(kSystemLocks, W_OK | X_OK) == 0) {
        return std::string(kSystemLocks);
    }
    std::string own;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/') {
        own = std::string(runtime) + "/plinvar";
    } else if (const char* state = std::getenv("XDG_STATE_HOME");
               state != nullptr && state[0] == '/') {
        own = std::string(state) + "/plinvar/locks";
    } else if (const auto home = HomeFolder()) {
        own = *home + "/.local/state/plinvar/locks";
    } else {
        error = "neither /run/lock nor a folder of the user's own can be used";
        return std::nullopt;
    }
    if (const auto failed = MakePrivateFolders(own)) {
        error = own + ": " + *failed;
        return std::nullopt;
    }
    return own;
}

std::string NetworkNamespaceId() {
    char target[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/net", target, sizeof target - 1);
    if (length <= 0) {
        return "0";
    }
    // "net:[4026531840]"
    const std::string text(target, static_cast<std::size_t>(length));
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1) {
        return "0";
    }
    return text.substr(open + 1, close - open - 1);
}

}  // namespace plinvar
