#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/RunView.h"
#include "report/ReportJournal.h"
#include "report/RunReport.h"

namespace plinvar {

// The report of a campaign: one entry per device, kept true as devices are taken up,
// acknowledge their image and end, whatever stops the program. A change is appended to the
// report's journal; the report is written anew (atomically) only once the journal has grown
// as large as the report and a second has passed, and at the end, so what a device costs on
// disk does not grow with the fleet.
// A wave that retries devices of an earlier report carries that report's other entries over
// unchanged, so the last wave's report is the whole campaign's.
class CampaignReport {
public:
    // `earlier`: the report retried, whose entries this one keeps for devices not run again.
    CampaignReport(std::string path, std::string imageSha256, std::vector<ReportEntry> earlier = {},
                   std::string earlierName = {});

    // Writes the whole report as the run stands. A failed write is told on `err` once, with
    // its reason, and tried again at the next call; a later success is told too. True when
    // the file now holds the run as it stands.
    bool Write(const RunView& view, std::FILE* err);
    // The devices at these rows of the view changed: their entries go to the journal, or the
    // whole report is written when its time has come (or the journal could not be kept).
    bool Note(const RunView& view, const std::vector<int>& rows, std::FILE* err);
    // The least time between two whole writes (a second unless a bench asks otherwise).
    void SetLeastBetweenWholeWrites(std::chrono::milliseconds least) { m_leastBetween = least; }

    // What the bench counts: bytes handed to the file system and flushes to disk.
    std::uint64_t BytesWritten() const { return m_bytesWritten + m_journal.BytesWritten(); }
    std::uint64_t Syncs() const { return m_syncs + m_journal.Syncs(); }
    // The last write's reason for failing; empty when the file is up to date.
    const std::string& Failure() const { return m_failure; }
    const std::string& Path() const { return m_path; }

private:
    std::vector<ReportEntry> Entries(const RunView& view) const;
    bool Failed(const std::optional<std::string>& error, std::FILE* err);

    std::string m_path;
    std::string m_imageSha256;
    std::vector<ReportEntry> m_earlier;
    std::string m_earlierName;
    std::string m_failure;
    bool m_complained = false;
    ReportJournal m_journal;
    std::uint64_t m_wholeBytes = 0;  // the size of the report last written whole
    std::chrono::steady_clock::time_point m_wholeAt{};
    std::chrono::milliseconds m_leastBetween{1000};
    std::uint64_t m_bytesWritten = 0;
    std::uint64_t m_syncs = 0;
};

// What a retry wave takes from an earlier report: the devices it names as not done with
// success, and every entry, to carry over.
struct RetryPlan {
    std::unordered_set<std::string> addresses;
    std::vector<ReportEntry> entries;
};

// The plan from the report at `reportPath`, or none when it cannot be read (`err` then says
// why).
std::optional<RetryPlan> ReadRetryPlan(const std::string& reportPath, std::FILE* err);

}  // namespace plinvar
