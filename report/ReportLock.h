#pragma once

#include <string>

#include "platform/LockFile.h"

namespace plinvar {

// Keeps two runs off one report: the second would write over the first one's record. The
// lock is a file beside the report's target (a link is followed, so every name of one report
// meets the same lock), "REPORT.lock", held from before the report is first read or written
// to the end of the run and let go by the kernel on any death.
std::string ReportLockPath(const std::string& reportPath);
LockAttempt LockReport(const std::string& reportPath);

}  // namespace plinvar
