#include "cli/RunGuards.h"

#include <cctype>

#include "cli/Warnings.h"
#include "report/ReportLock.h"
#include "run/DeviceLocks.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

void TellReportKept(const std::string& path, const LockAttempt& attempt, std::FILE* err) {
    std::fprintf(err, "plinvar-cli: %s\n", ReportKeptMessage(path, attempt.holder).c_str());
}

}  // namespace

bool HoldReport(const std::string& path, std::optional<HeldLock>& held, std::FILE* err) {
    LockAttempt attempt = LockReport(path);
    if (attempt.held) {
        TellReportKept(path, attempt, err);
        return false;
    }
    if (attempt.lock) {
        held = std::move(attempt.lock);
    }
    return true;
}

bool HoldReportToRead(const std::string& path, const std::string& heldReportPath,
                      std::optional<HeldLock>& held, std::FILE* err) {
    // This run's own report is held already, and a shared lock would wait on our own.
    if (!heldReportPath.empty() && ReportLockPath(path) == ReportLockPath(heldReportPath)) {
        return true;
    }
    LockAttempt attempt = LockReportToRead(path);
    if (attempt.held) {
        TellReportKept(path, attempt, err);
        return false;
    }
    if (attempt.lock) {
        held = std::move(attempt.lock);
    }
    return true;
}

bool NoDeviceHeldElsewhere(const std::vector<Device>& devices, std::FILE* err,
                           const StopSignal* stop) {
    const DeviceLocks& locks = DeviceLocks::Here();
    if (!locks.Problem().empty()) {
        Warn(err, "devices are not guarded against another run on this machine: " +
                      CleanOwnField(locks.Problem()));
    }
    const std::vector<HeldDevice> held = locks.HeldElsewhere(devices, stop);
    if (held.empty()) {
        return true;
    }
    // The window's sentence, as the command line's messages begin: in lower case.
    std::string message = CleanOwnField(HeldDevicesMessage(held));
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    std::fprintf(err, "plinvar-cli: %s\n", message.c_str());
    return false;
}

}  // namespace plinvar
