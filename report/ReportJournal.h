#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report/RunReport.h"

namespace plinvar {

// Earlier versions kept a run's report as a file written whole now and then plus a journal of
// the changes since (REPORT.journal beside it: one one-device report a line). A run's record
// is now true by itself (LiveReport) and no journal is written; a journal an earlier version
// left behind is still read, but only into the report it belongs to, and never removed: only
// the run that wrote it could tell it is no longer needed.

// The journal's path: beside the file the report's path leads to, a link followed.
std::string JournalPathFor(const std::string& reportPath);

// Applies the journal beside the report at `reportPath`, if one belongs to it, to the
// report's entries: an entry for a known address replaces it, others are added at the end. A
// journal belongs to a report of the first format only, and only when it was written after
// the report (the earlier versions started a journal afresh at each whole write, so an older
// journal is one whose removal a crash cut short, and the report already holds it, or another
// run's). A journal that is a link, or not a regular file, is not read. A torn last line (a
// crash in the middle of a write) is passed over. The error, or none.
std::optional<std::string> ApplyReportJournal(const std::string& reportPath,
                                              const LoadedReport& report,
                                              std::vector<ReportEntry>& entries);

}  // namespace plinvar
