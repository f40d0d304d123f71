#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "platform/LockFile.h"
#include "platform/StopSignal.h"

namespace plinvar {

class StopSignal;

// A device's address held on this machine for the length of one turn: two runs (two windows,
// a window and plinvar-cli, two users) never talk to one device at once. Released when the
// object goes, by the kernel when the process dies.
class DeviceClaim {
public:
    DeviceClaim() = default;
    DeviceClaim(DeviceClaim&& other) noexcept;
    DeviceClaim& operator=(DeviceClaim&& other) noexcept;
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;
    ~DeviceClaim();

    // Another run holds the device: the claim is not granted.
    bool Refused() const { return m_refused; }
    // That run's process; 0 when the system does not say.
    pid_t Holder() const { return m_holder; }

private:
    friend class DeviceLocks;
    void Release();

    std::string m_key;  // this process's note of the claim; empty when none was made
    HeldLock m_lock;
    bool m_refused = false;
    pid_t m_holder = 0;
};

// A device another run holds, and that run's process (0 when the system does not say).
struct HeldDevice {
    DeviceAddress address;
    pid_t holder = 0;
};

// The locks of device addresses on this machine: one lock file per network namespace and
// address in one folder (MachineLockFolder). A run of this very process that was stopped and
// is winding down is waited for, not refused: its lanes end within a moment.
class DeviceLocks {
public:
    // Locks in `folder`; empty: no locks at all, every claim granted (for fakes).
    explicit DeviceLocks(std::string folder);
    // The machine's locks, or none when no folder can be had (`Problem` says why).
    static const DeviceLocks& Here();

    // Holds the device for the caller's turn, waiting (until `stop`) only for a turn of this
    // process to end. A lock that cannot be made for a fault of this machine (a full folder,
    // say) does not hold the device back: the claim is granted unguarded.
    DeviceClaim Claim(const DeviceAddress& address, const StopSignal& stop) const;
    // The listed devices another process holds now, in list order, before any is taken up.
    // A raised `stop` ends the look early (the caller then starts nothing).
    std::vector<HeldDevice> HeldElsewhere(const std::vector<Device>& devices,
                                          const StopSignal* stop = nullptr) const;
    // Why devices are not guarded against other runs here; empty when they are.
    const std::string& Problem() const { return m_problem; }
    // The lock file of the address; empty without locks.
    std::string PathOf(const DeviceAddress& address) const;

private:
    std::string m_folder;
    std::string m_namespace;
    std::string m_problem;
};

// "127.0.0.1 (process 4321), 127.0.0.2 (process 4321)": the held devices, at most `most` of
// them named ("and 3 more"), for the messages of both front ends.
std::string HeldDevicesText(const std::vector<HeldDevice>& held, std::size_t most = 10);
// "Another run on this machine is upgrading 2 of the listed devices: ...", one sentence.
std::string HeldDevicesMessage(const std::vector<HeldDevice>& held);
// The reason a device's turn ends when another run holds it, as a local error of this machine.
std::string HeldByAnotherRunText(pid_t holder);

}  // namespace plinvar
