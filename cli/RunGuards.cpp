/*
 * Checks before a run that no other run holds its report or its devices; each check prints the
 * reason and returns false when the run must not go on.
 */
#include "cli/RunGuards.h"

#include <cctype>

#include "cli/Warnings.h"
#include "report/ReportLock.h"
#include "run/DeviceLocks.h"
#include "text/SafeText.h"

namespace plinvar {

bool HoldReport(const std::string& path, std::optional<HeldLock>& held, std::FILE* err) {
    LockAttempt attempt = LockReport(path);
    if (attempt.held) {
        std::fprintf(err, "plinvar-cli: %s: wait for it to end, or choose another report file\n",
                     ReportKeptText(path, attempt.holder).c_str());
        return false;
    }
    // With neither holder nor lock, `held` stays as it was and the answer is true, so true does
    // not prove a lock.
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
    // The window's sentence, as the command line's messages begin: in lower case.
    std::string message = CleanOwnField(HeldDevicesMessage(held));
    // tolower is undefined for negative values, so the char goes through unsigned char first.
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    std::fprintf(err, "plinvar-cli: %s\n", message.c_str());
    return false;
}

}  // namespace plinvar
