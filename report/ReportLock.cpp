/*
 * Derives one lock path from a report's path, takes that lock exclusively or shared, and words the
 * refusal for a run that finds the report kept.
 */
#include "report/ReportLock.h"

#include <filesystem>
#include <system_error>

#include "text/SafeText.h"

namespace plinvar {

std::string ReportLockPath(const std::string& reportPath) {
    std::error_code error;
    // Resolves links in the part of the path that exists, so a report not yet written gets a lock
    // path too. On an error the path is used as given.
    const std::filesystem::path target = std::filesystem::weakly_canonical(reportPath, error);
    return (error ? reportPath : target.string()) + ".lock";
}

LockAttempt LockReport(const std::string& reportPath) {
    return TryLockFile(ReportLockPath(reportPath));
}

LockAttempt LockReportToRead(const std::string& reportPath) {
    return TryLockFile(ReportLockPath(reportPath), LockMode::Shared);
}

std::string ReportKeptText(const std::string& reportPath, pid_t holder) {
    return "the report " + CleanOwnField(reportPath) + " is kept by another run (" +
           (holder > 0 ? "process " + std::to_string(holder) : "a process this user cannot see") +
           ")";
}

std::string ReportKeptMessage(const std::string& reportPath, pid_t holder) {
    return ReportKeptText(reportPath, holder) +
           ": wait for it to end, or choose another report file";
}

}  // namespace plinvar
