/*
 * Stores a run's record as a new JSON file in a history folder picked from the environment. A
 * write makes the folder, then goes through names built from the start time: for each it takes the
 * report lock if the caller wants one, then tries to create the file, and moves on when either is
 * already taken. The open report and its lock pass to the caller only once the file is written; a
 * failure comes back as text in the record.
 */
#include "report/RunHistory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/PrivateFiles.h"
#include "report/ReportLock.h"

namespace plinvar {

namespace {

// Runs started within one second of each other share a name; beyond this many something else
// is wrong (a folder filled by another program), and the write gives up.
constexpr int kMostAttempts = 1000;

std::optional<std::string> Environment(const char* name) {
    // A variable set to nothing gives an empty string, not none; IsAbsolute turns both down.
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

bool IsAbsolute(const std::optional<std::string>& path) {
    return path && !path->empty() && path->front() == '/';
}

}  // namespace

std::optional<std::string> HistoryFolder(const std::optional<std::string>& xdgStateHome,
                                         const std::optional<std::string>& home) {
    // A relative value such as "state" is passed over, not joined to the working directory, and
    // the home folder is tried next.
    if (IsAbsolute(xdgStateHome)) {
        return *xdgStateHome + "/plinvar/runs";
    }
    if (IsAbsolute(home)) {
        return *home + "/.local/state/plinvar/runs";
    }
    return std::nullopt;
}

std::optional<std::string> HistoryFolderHere() {
    return HistoryFolder(Environment("XDG_STATE_HOME"), HomeFolder());
}

std::string HistoryFileName(std::chrono::system_clock::time_point started, int attempt) {
    // Rounded down first, since to_time_t may round or truncate: a start at 21:30:05.900 stays in
    // second 05.
    const std::time_t whole =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(started));
    std::tm parts{};
    ::gmtime_r(&whole, &parts);
    char name[64];
    std::snprintf(name, sizeof name, "%04d-%02d-%02dT%02d-%02d-%02dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    std::string text = name;
    // In byte order "." comes before "_", so "...05Z.json" sorts ahead of "...05Z_0002.json", and
    // the zero padding keeps 0010 after 0009.
    if (attempt > 1) {
        char number[16];
        std::snprintf(number, sizeof number, "_%04d", attempt);
        text += number;
    }
    text += ".json";
    return text;
}

HistoryRecord WriteRunHistory(const std::string& folder,
                              std::chrono::system_clock::time_point started, const ReportRun& run,
                              const std::vector<ReportEntry>& entries,
                              std::optional<LiveReport>* live, const StopSignal* stop,
                              std::optional<HeldLock>* lock) {
    HistoryRecord record;
    if (const auto error = MakePrivateFolders(folder)) {
        record.error = *error;
        return record;
    }
    for (int attempt = 1; attempt <= kMostAttempts; ++attempt) {
        const std::string path = folder + "/" + HistoryFileName(started, attempt);
        // Belongs to one attempt: when the name turns out to exist, its lock is dropped before the
        // next number is tried.
        std::optional<HeldLock> held;
        if (lock != nullptr) {
            LockAttempt taken = LockReport(path);
            if (taken.held) {
                continue;  // a record of that name that another run keeps
            }
            // A lock that cannot be made (a full folder, say) leaves the record unguarded,
            // never unwritten.
            held = std::move(taken.lock);
        }
        std::string error;
        LiveReport file(path, ReportFormat::Json);
        // A finished record that no run keeps gets past the lock, so it is Create that settles
        // whether the name is free.
        switch (file.Create(run, entries, error, stop)) {
            case NewFileResult::Written:
                record.path = path;
                if (live != nullptr) {
                    live->emplace(std::move(file));
                }
                // The caller may get an empty optional beside a written record, when the lock
                // could not be made.
                if (lock != nullptr) {
                    *lock = std::move(held);
                }
                return record;
            case NewFileResult::Exists:
                continue;
            case NewFileResult::Failed:
                record.error = path + ": " + error;
                return record;
        }
    }
    record.error = folder + ": no free name for the run started at " + FormatReportTime(started);
    return record;
}

HistoryRecord WriteRunHistoryHere(std::chrono::system_clock::time_point started,
                                  const ReportRun& run, const std::vector<ReportEntry>& entries,
                                  std::optional<LiveReport>* live, const StopSignal* stop,
                                  std::optional<HeldLock>* lock) {
    if (const std::optional<std::string> folder = HistoryFolderHere()) {
        return WriteRunHistory(*folder, started, run, entries, live, stop, lock);
    }
    HistoryRecord record;
    record.error = "neither XDG_STATE_HOME nor the home folder is known";
    return record;
}

}  // namespace plinvar
