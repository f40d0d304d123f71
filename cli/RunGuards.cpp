#include "cli/RunGuards.h"

#include "cli/Warnings.h"
#include "report/ReportLock.h"
#include "run/DeviceLocks.h"
#include "text/SafeText.h"

namespace plinvar {

bool HoldReport(const std::string& path, std::optional<HeldLock>& held, std::FILE* err) {
    LockAttempt attempt = LockReport(path);
    if (attempt.held) {
        std::fprintf(err,
                     "plinvar-cli: the report %s is kept by another run (%s): wait for it to "
                     "end, or choose another report file\n",
                     CleanOwnField(path).c_str(),
                     attempt.holder > 0 ? ("process " + std::to_string(attempt.holder)).c_str()
                                        : "a process this user cannot see");
        return false;
    }
    if (attempt.lock) {
        held = std::move(attempt.lock);
    }
    return true;
}

bool NoDeviceHeldElsewhere(const std::vector<Device>& devices, std::FILE* err) {
    const DeviceLocks& locks = DeviceLocks::Here();
    if (!locks.Problem().empty()) {
        Warn(err, "devices are not guarded against another run on this machine: " +
                      CleanOwnField(locks.Problem()));
    }
    const std::vector<HeldDevice> held = locks.HeldElsewhere(devices);
    if (held.empty()) {
        return true;
    }
    std::fprintf(err, "plinvar-cli: %s\n", CleanOwnField(HeldDevicesMessage(held)).c_str());
    return false;
}

}  // namespace plinvar
