#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cli/RunView.h"
#include "report/RunReport.h"

namespace plinvar {

// The report of a campaign: one entry per device, written anew (atomically) as devices are
// taken up, acknowledge their image and end, so it stays whole whatever stops the program.
// A wave that retries devices of an earlier report carries that report's other entries over
// unchanged, so the last wave's report is the whole campaign's.
class CampaignReport {
public:
    // `earlier`: the report retried, whose entries this one keeps for devices not run again.
    CampaignReport(std::string path, std::string imageSha256, std::vector<ReportEntry> earlier = {},
                   std::string earlierName = {});

    // Writes the run as it stands. A failed write is told on `err` once, with its reason, and
    // tried again at the next call; a later success is told too. True when the file now holds
    // the run as it stands.
    bool Write(const RunView& view, std::FILE* err);
    // The last write's reason for failing; empty when the file is up to date.
    const std::string& Failure() const { return m_failure; }
    const std::string& Path() const { return m_path; }

private:
    std::vector<ReportEntry> Entries(const RunView& view) const;

    std::string m_path;
    std::string m_imageSha256;
    std::vector<ReportEntry> m_earlier;
    std::string m_earlierName;
    std::string m_failure;
    bool m_complained = false;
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
