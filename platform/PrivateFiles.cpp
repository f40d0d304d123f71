/*
 * Finds the home folder, makes owner-only folders, and writes new owner-only files that appear
 * under their final name whole or not at all. The writer taking a string hands its contents to the
 * piecewise writer as a single piece. That one fills a temporary file in the target's own folder,
 * flushes it, names it without replacing anything, then flushes the folder. The order matters:
 * were the name given before the flush, a crash could leave a named file with missing data.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/UniqueFd.h"

namespace plinvar {

std::optional<std::string> HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home);
    }
    // sysconf gives -1 when the system states no limit, and 16384 bytes are used then. An entry
    // that does not fit makes the lookup fail, and the result is none.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry still gives 0, with `found` left null, so both are checked. pw_dir
    // points into `buffer`, hence the copy into a string before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::string(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::string> MakePrivateFolders(const std::string& path) {
    if (path.empty()) {
        return std::string(std::strerror(ENOENT));
    }
    // Each folder on the way, from the top: "/a/b/c" makes "/a", "/a/b", "/a/b/c".
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        // In the last round `end` is npos and substr gives the whole path. "/a//b/" yields "/a",
        // "/a/", "/a//b" and "/a//b/"; those ending in a slash are skipped, as the folder was made
        // one round earlier.
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && folder.back() != '/' && ::mkdir(folder.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            return folder + ": " + std::strerror(errno);
        }
        if (end == std::string::npos) {
            break;
        }
    }
    // EEXIST above also covers a plain file in the way, so the end result is checked here. stat
    // follows links: a link to a folder passes.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(status.st_mode)) {
        return path + ": " + std::strerror(ENOTDIR);
    }
    return std::nullopt;
}

namespace {

// Gives the temporary file its name unless that name is taken. Not every file system can
// rename without replacing; a hard link does the same there.
int NameWithoutReplacing(const std::string& temporary, const std::string& path) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only these two errors mean that the call or its flag is not supported. Any other, EEXIST
    // included, is the real answer and goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // link fails with EEXIST when the name is taken, which keeps the no-replace rule. Until the
    // unlink below, the file has both names.
    if (::link(temporary.c_str(), path.c_str()) != 0) {
        return errno;
    }
    ::unlink(temporary.c_str());
    return 0;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

NewFileResult WriteNewPrivateFile(const std::string& path, std::string_view contents,
                                  std::string& error, UniqueFd* keep) {
    bool handedOut = false;
    return WriteNewPrivateFile(
        path,
        [&](std::string_view& piece) {
            // The second call hands out an empty piece, which ends the write. Empty contents end
            // it on the first call and make an empty file.
            piece = handedOut ? std::string_view() : contents;
            handedOut = true;
            return true;
        },
        error, keep);
}

NewFileResult WriteNewPrivateFile(const std::string& path, const FilePieces& pieces,
                                  std::string& error, UniqueFd* keep) {
    struct stat there {};
    // An early way out that saves writing the contents; a file that turns up later is still caught
    // when the name is given.
    if (::lstat(path.c_str(), &there) == 0) {
        return NewFileResult::Exists;  // a link at the name too, even one that leads nowhere
    }
    // For process 42, "/a/b" becomes "/a/.new.42.b". Staying in the same folder keeps the rename
    // within one file system. Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string temporary = FolderOf(path) + "/.new." + std::to_string(::getpid()) + "." +
                                  path.substr(path.rfind('/') + 1);
    ::unlink(temporary.c_str());  // one this process left there, cut short
    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsValid()) {
        error = std::strerror(errno);
        return NewFileResult::Failed;
    }
    // The umask may only have taken bits away; a wider default ACL is put right here.
    int failure = ::fchmod(fd.Get(), 0600) == 0 ? 0 : errno;
    for (std::string_view piece; failure == 0;) {
        if (!pieces(piece)) {
            fd.Reset();
            ::unlink(temporary.c_str());
            error = kWriteGivenUp;
            return NewFileResult::Failed;
        }
        if (piece.empty()) {
            break;
        }
        // write may take only part of a piece, so `done` moves on by what was taken. An
        // interrupted call is repeated; a result of 0 counts as EIO, so the loop cannot spin
        // without progress.
        for (std::size_t done = 0; failure == 0 && done < piece.size();) {
            const ssize_t n = ::write(fd.Get(), piece.data() + done, piece.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                failure = n == 0 ? EIO : errno;
            }
        }
    }
    if (failure == 0 && ::fsync(fd.Get()) != 0) {
        failure = errno;
    }
    if (failure == 0) {
        failure = NameWithoutReplacing(temporary, path);
        // Someone else took the name since the first look: reported as Exists, not as a failure,
        // and `error` stays untouched.
        if (failure == EEXIST) {
            ::unlink(temporary.c_str());
            return NewFileResult::Exists;
        }
    }
    if (failure != 0) {
        error = std::strerror(failure);
        fd.Reset();
        ::unlink(temporary.c_str());
        return NewFileResult::Failed;
    }
    // The new name is on disk once the folder is.
    const UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsValid()) {
        ::fsync(folder.Get());
    }
    if (keep != nullptr) {
        *keep = std::move(fd);
    }
    return NewFileResult::Written;
}

}  // namespace plinvar
