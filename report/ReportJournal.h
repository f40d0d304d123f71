#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/RunReport.h"

namespace plinvar {

// The changes to a report since it was last written whole, appended beside it (REPORT.journal)
// one entry a line, each line flushed to disk before the next change. A reader takes the
// report and then every line of its journal, the later entry of a device winning: together
// they tell the truth at every moment, while writing a change costs the same whatever the
// fleet's size.
class ReportJournal {
public:
    explicit ReportJournal(std::string reportPath);

    // Appends the entries and flushes them to disk; the error, or none.
    std::optional<std::string> Append(const std::vector<ReportEntry>& entries);
    // The report was written whole: the journal starts afresh (and is gone from the disk).
    void Clear();
    std::uint64_t Bytes() const { return m_bytes; }
    const std::string& Path() const { return m_path; }

    // What the bench counts: bytes handed to the file system and flushes to disk.
    std::uint64_t BytesWritten() const { return m_bytesWritten; }
    std::uint64_t Syncs() const { return m_syncs; }

private:
    std::string m_path;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_bytesWritten = 0;
    std::uint64_t m_syncs = 0;
};

// The journal path beside a report.
std::string JournalPathFor(const std::string& reportPath);

// Applies the journal beside `reportPath`, if any, to the report's entries: an entry for a
// known address replaces it, others are added at the end. A torn last line (a crash in the
// middle of a write) is passed over. The error, or none.
std::optional<std::string> ApplyReportJournal(const std::string& reportPath,
                                              std::vector<ReportEntry>& entries);

}  // namespace plinvar
