#include "report/ReportLock.h"

#include <filesystem>
#include <system_error>

namespace plinvar {

std::string ReportLockPath(const std::string& reportPath) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(reportPath, error);
    return (error ? reportPath : target.string()) + ".lock";
}

LockAttempt LockReport(const std::string& reportPath) {
    return TryLockFile(ReportLockPath(reportPath));
}

}  // namespace plinvar
