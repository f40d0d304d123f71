#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/UniqueFd.h"

namespace plinvar {

// An advisory lock (flock) on a file, held until the object goes. The kernel lets go of it
// on any death of the process, kill -9 included, so no lock outlives its holder: a file left
// behind is only a name, free to take. The file is removed on release when it is still the
// one locked and this user may remove it.
class HeldLock {
public:
    HeldLock() = default;
    // `shared`: held by readers together; the last of them to let go removes the file.
    HeldLock(UniqueFd fd, std::string path, bool shared = false)
        : m_fd(std::move(fd)), m_path(std::move(path)), m_shared(shared) {}
    HeldLock(HeldLock&&) noexcept = default;
    HeldLock& operator=(HeldLock&& other) noexcept;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();

    bool IsHeld() const { return m_fd.IsValid(); }

private:
    void Release();

    UniqueFd m_fd;
    std::string m_path;
    bool m_shared = false;
};

struct LockAttempt {
    std::optional<HeldLock> lock;  // taken
    bool held = false;             // another holder has it
    pid_t holder = 0;              // that holder's process, 0 when the system does not say
    std::string error;             // neither: why, in the system's words
};

// Takes the lock on the file at `path` without waiting, making the file (0644) if missing.
// A link or anything but a regular file is refused, never followed: lock folders may be
// shared with other users.
// `Shared` is for readers: any number of them hold it together, and none while a holder of
// the exclusive lock does.
enum class LockMode { Exclusive, Shared };
LockAttempt TryLockFile(const std::string& path, LockMode mode = LockMode::Exclusive);

// The processes holding flock locks, by the locked file's (device, inode), as the system
// lists them (/proc/locks); empty where it does not.
using LockHolders = std::map<std::pair<dev_t, ino_t>, pid_t>;
LockHolders ReadLockHolders();
// The holder of the lock on the file at `path` in `holders`; 0 when not listed.
pid_t HolderOf(const LockHolders& holders, const std::string& path);

// The folder for locks that every program of this machine sees, of every user: /run/lock (the
// system's sticky, world-writable folder for locks on shared things) when this user may make
// files there; else a folder of the user's own ($XDG_RUNTIME_DIR/plinvar, or
// $XDG_STATE_HOME/plinvar/locks), made private, where only this user's programs meet. None
// when neither can be had; `error` then says why.
std::optional<std::string> MachineLockFolder(std::string& error);

// The network namespace this process is in, as a number ("4026531840"); "0" when unknown.
// The same address in two namespaces is two different devices.
std::string NetworkNamespaceId();

}  // namespace plinvar
