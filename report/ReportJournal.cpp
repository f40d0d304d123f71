/*
 * Brings the entries of a loaded report up to date from the journal lying beside it. The journal
 * is first sought beside the file the path resolves to, then beside the path as given, and is read
 * whole into memory once its type and time pass. Its lines are then replayed in file order over
 * the caller's entries, so the last line for an address wins.
 */
#include "report/ReportJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/UniqueFd.h"
#include "report/ReportFormats.h"

namespace plinvar {

namespace {

// The journal's text when one belongs to the report at `reportPath` (see ApplyReportJournal).
std::optional<std::string> BelongingJournal(const std::string& reportPath,
                                            const std::string& journalPath) {
    struct stat report {};
    if (::stat(reportPath.c_str(), &report) != 0) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. The type and time are then
    // taken from the open descriptor, so they describe the very file that is read.
    const UniqueFd file(
        ::open(journalPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat journal {};
    if (!file.IsValid() || ::fstat(file.Get(), &journal) != 0 || !S_ISREG(journal.st_mode)) {
        return std::nullopt;
    }
    // Nanoseconds count only when the seconds are equal: a journal at 101 s 5 ns is newer than a
    // report at 100 s 900 ns. Equal times are not newer.
    const auto newer = journal.st_mtim.tv_sec != report.st_mtim.tv_sec
                           ? journal.st_mtim.tv_sec > report.st_mtim.tv_sec
                           : journal.st_mtim.tv_nsec > report.st_mtim.tv_nsec;
    if (!newer) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string LinkTarget(const std::string& path) {
    char resolved[PATH_MAX];
    // When the path can't be resolved, for instance because nothing is there yet, it is used as
    // given.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::string JournalPathFor(const std::string& reportPath) {
    return LinkTarget(reportPath) + ".journal";
}

std::optional<std::string> ApplyReportJournal(const std::string& reportPath,
                                              const LoadedReport& report,
                                              std::vector<ReportEntry>& entries) {
    if (!report.error.empty() || report.runRecord) {
        return std::nullopt;  // a run's record is true by itself
    }
    // Earlier versions kept the journal beside the path they were given, a link or not.
    std::optional<std::string> text = BelongingJournal(reportPath, JournalPathFor(reportPath));
    if (!text && JournalPathFor(reportPath) != reportPath + ".journal") {
        text = BelongingJournal(reportPath, reportPath + ".journal");
    }
    if (!text) {
        return std::nullopt;
    }
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // emplace keeps the first index if an address occurs twice, so a journal line replaces the
        // first such entry.
        at.emplace(entries[i].address, i);
    }
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = text->find('\n', start);
        if (end == std::string::npos) {
            break;  // no line feed: the write it belonged to never finished
        }
        std::vector<ReportEntry> changed;
        const std::string_view line(text->data() + start, end - start);
        start = end + 1;
        // On an error, the changes from earlier lines stay in `entries`.
        if (const std::string error = ReportFromJson(line, changed); !error.empty()) {
            return "its journal: " + error;
        }
        for (ReportEntry& entry : changed) {
            // The size before the push is the new entry's index: with 3 entries, a new address
            // maps to 3, where a later line finds it.
            const auto [found, added] = at.emplace(entry.address, entries.size());
            if (added) {
                entries.push_back(std::move(entry));
            } else {
                entries[found->second] = std::move(entry);
            }
        }
    }
    return std::nullopt;
}

}  // namespace plinvar
