#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/LockFile.h"
#include "report/LiveReport.h"
#include "report/RunReport.h"

namespace plinvar {

// Every run leaves its report, in the JSON format of a campaign's report, in a folder of the
// user's state: $XDG_STATE_HOME/plinvar/runs, or ~/.local/state/plinvar/runs when that is
// unset or not an absolute path (as the XDG base directory rules say). None when neither
// gives a folder.
std::optional<std::string> HistoryFolder(const std::optional<std::string>& xdgStateHome,
                                         const std::optional<std::string>& home);
// The same, from this process's environment.
std::optional<std::string> HistoryFolderHere();

// A run's file name: its start in UTC to the second, sortable and free of colons
// ("2026-12-15T21-30-05Z.json"); from the second attempt on with a number of four digits
// ("2026-12-15T21-30-05Z_0002.json"), so that names sort by start and then by number.
// Names an earlier version gave ("..._2.json") are reports like any other.
std::string HistoryFileName(std::chrono::system_clock::time_point started, int attempt = 1);

struct HistoryRecord {
    std::string path;   // the file written; empty when none was
    std::string error;  // why none was, with the folder or file it concerns; empty when written
};

// Writes the record of a run that started at `started` into `folder`, made first if missing
// (0700), as a new file open to its owner only (0600), in the format of a campaign's report
// as it goes (LiveReport, JSON). A file of that name is never replaced: the next free number
// is taken. `live`, if given, receives the file to keep up to date as the run goes on. A
// raised `stop` gives the write up and leaves no file. `lock`, if given, receives the record's
// report lock (ReportLock), taken before the file has its name: while the run keeps it, another
// run, a retry or an export on that file is refused as on a report another run keeps.
HistoryRecord WriteRunHistory(const std::string& folder,
                              std::chrono::system_clock::time_point started, const ReportRun& run,
                              const std::vector<ReportEntry>& entries,
                              std::optional<LiveReport>* live = nullptr,
                              const StopSignal* stop = nullptr,
                              std::optional<HeldLock>* lock = nullptr);

// The same into the history folder of this process's environment (HistoryFolderHere).
HistoryRecord WriteRunHistoryHere(std::chrono::system_clock::time_point started,
                                  const ReportRun& run, const std::vector<ReportEntry>& entries,
                                  std::optional<LiveReport>* live = nullptr,
                                  const StopSignal* stop = nullptr,
                                  std::optional<HeldLock>* lock = nullptr);

}  // namespace plinvar
