/*
 * Keeps two runs on one machine from upgrading the same device, with a lock file per device
 * address and a set of the paths this process has claimed. A claim first waits for an earlier
 * claim of this process on the same path, then tries the file lock, which refuses at once if
 * another run has it. Releasing goes the other way round: file lock first, then the path in the
 * set. HeldElsewhere only looks ahead and keeps no lock, so its answer can be out of date by the
 * time a claim is made.
 */
#include "run/DeviceLocks.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include "platform/StopSignal.h"

namespace plinvar {

namespace {

// The claims of this process, by lock path. flock keeps two open files of one process apart
// as well; this only tells "a run of ours winding down" from "another run".
struct OwnClaims {
    // Guards `keys`. It is held for looking at and changing the set, not while a lock file is
    // tried.
    std::mutex mutex;
    std::condition_variable released;
    std::unordered_set<std::string> keys;
};

// Built on first use, which the language makes safe between threads, and shared by all DeviceLocks
// objects.
OwnClaims& Own() {
    static OwnClaims claims;
    return claims;
}

std::string ProcessText(pid_t holder) {
    return holder > 0 ? "process " + std::to_string(holder) : "a process this user cannot see";
}

}  // namespace

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept
    : m_key(std::move(other.m_key)),
      m_lock(std::move(other.m_lock)),
      m_refused(other.m_refused),
      m_holder(other.m_holder) {
    // A moved-from string may hold anything; with the key left in, both claims would erase it, and
    // the second could free a path claimed anew since.
    other.m_key.clear();
}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept {
    if (this != &other) {
        // The claim held so far is let go before the new one moves in, or its path would stay in
        // the set and block later claims of this process.
        Release();
        m_key = std::move(other.m_key);
        other.m_key.clear();
        m_lock = std::move(other.m_lock);
        m_refused = other.m_refused;
        m_holder = other.m_holder;
    }
    return *this;
}

DeviceClaim::~DeviceClaim() {
    Release();
}

void DeviceClaim::Release() {
    // The file lock goes before the key. The other way round, a waiting thread of this process
    // could wake, find the file still locked and report our own run as another one.
    m_lock = HeldLock();
    if (m_key.empty()) {
        return;
    }
    OwnClaims& own = Own();
    {
        std::lock_guard lock(own.mutex);
        own.keys.erase(m_key);
    }
    // All waiters share one condition but may wait for different paths, so waking just one could
    // miss the thread this path concerns.
    own.released.notify_all();
    m_key.clear();
}

DeviceLocks::DeviceLocks(std::string folder)
    : m_folder(std::move(folder)), m_namespace(NetworkNamespaceId()) {}

const DeviceLocks& DeviceLocks::Here() {
    // The folder is looked up once per process. When there is none, the reason is kept in
    // `m_problem` and the empty folder makes claims go through without a lock.
    static const DeviceLocks locks = [] {
        std::string error;
        DeviceLocks made(MachineLockFolder(error).value_or(""));
        made.m_problem = error;
        return made;
    }();
    return locks;
}

std::string DeviceLocks::PathOf(const DeviceAddress& address) const {
    if (m_folder.empty()) {
        return {};
    }
    return m_folder + "/plinvar-net" + m_namespace + "-" + address.text + ".lock";
}

DeviceClaim DeviceLocks::Claim(const DeviceAddress& address, const StopSignal& stop) const {
    DeviceClaim claim;
    if (m_folder.empty()) {
        return claim;
    }
    const std::string path = PathOf(address);
    OwnClaims& own = Own();
    {
        std::unique_lock lock(own.mutex);
        while (own.keys.count(path) != 0) {
            if (stop.IsRaised()) {
                claim.m_refused = true;
                return claim;
            }
            // The wait is timed because raising the stop does not notify this condition: the loop
            // looks at it again about every 50 ms.
            own.released.wait_for(lock, std::chrono::milliseconds(50));
        }
        // Under the same lock as the check above, so two threads cannot both find the path free.
        own.keys.insert(path);
    }
    claim.m_key = path;
    // Three outcomes: locked; held by another run, so refused; or neither, when the lock could not
    // be tried. The last leaves the claim unrefused, guarded only against this process by its key.
    LockAttempt attempt = TryLockFile(path);
    if (attempt.lock) {
        claim.m_lock = std::move(*attempt.lock);
    } else if (attempt.held) {
        // Gives the path back so other threads need not wait for a claim that failed. Release
        // leaves the refusal fields alone, so they can be set after it.
        claim.Release();
        claim.m_refused = true;
        claim.m_holder = attempt.holder;
    }
    return claim;
}

std::vector<HeldDevice> DeviceLocks::HeldElsewhere(const std::vector<Device>& devices,
                                                   const StopSignal* stop) const {
    std::vector<HeldDevice> held;
    if (m_folder.empty()) {
        return held;
    }
    // Read once, at the first device found held, so a list with none held does not pay for it.
    std::optional<LockHolders> holders;
    // A look per device: a long list is worth a glance at the stop now and then.
    constexpr std::size_t kDevicesBetweenChecks = 1024;
    std::size_t looked = 0;
    for (const Device& device : devices) {
        // With a stop given, it is looked at on the 1024th device, the 2048th and so on; a raised
        // one ends the search with what was found so far.
        if (stop != nullptr && ++looked % kDevicesBetweenChecks == 0 && stop->IsRaised()) {
            break;
        }
        const std::string path = PathOf(device.address);
        {
            std::lock_guard lock(Own().mutex);
            if (Own().keys.count(path) != 0) {
                continue;  // a stopped run of ours, winding down
            }
        }
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) {
            continue;  // nobody made the lock: free, at no cost
        }
        // A lock won here ends with this turn of the loop, so looking does not keep the device
        // from other runs for long.
        LockAttempt attempt = TryLockFile(path);
        if (!attempt.held) {
            continue;  // taken and let go at once, or not to be had for a fault of this machine
        }
        if (!holders) {
            holders = ReadLockHolders();
        }
        held.push_back({device.address, HolderOf(*holders, path)});
    }
    return held;
}

std::string HeldDevicesText(const std::vector<HeldDevice>& held, std::size_t most) {
    std::string text;
    // Names the first `most` devices and counts the rest: five held with `most` 3 gives three
    // names, then " and 2 more".
    for (std::size_t i = 0; i < held.size() && i < most; ++i) {
        text +=
            (i == 0 ? "" : ", ") + held[i].address.text + " (" + ProcessText(held[i].holder) + ")";
    }
    if (held.size() > most) {
        text += " and " + std::to_string(held.size() - most) + " more";
    }
    return text;
}

std::string HeldDevicesMessage(const std::vector<HeldDevice>& held) {
    return "Another run on this machine is upgrading " + std::to_string(held.size()) +
           " of the listed devices: " + HeldDevicesText(held) + ". Wait for it to end, or leave " +
           (held.size() == 1 ? "that device" : "those devices") + " out.";
}

std::string HeldByAnotherRunText(pid_t holder) {
    return "another run on this machine (" + ProcessText(holder) + ") is upgrading the device";
}

}  // namespace plinvar
