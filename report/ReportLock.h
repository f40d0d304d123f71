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
// The same lock shared, for reading a report: refused while a run keeps that report, whose
// file is then only a snapshot of a run still going.
LockAttempt LockReportToRead(const std::string& reportPath);
// "the report PATH is kept by another run (process 4321): ...", for both front ends.
std::string ReportKeptMessage(const std::string& reportPath, pid_t holder);

// "the report runs/wave1.json is kept by another run (process 4242)", for a lock `holder`
// keeps (0: a process this user cannot see).
std::string ReportKeptText(const std::string& reportPath, pid_t holder);

}  // namespace plinvar
