#include "cli/CampaignReport.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "cli/Warnings.h"
#include "run/Outcome.h"
#include "text/CredentialMask.h"

namespace plinvar {

CampaignReport::CampaignReport(std::string path, std::string imageSha256,
                               std::vector<ReportEntry> earlier, std::string earlierName)
    : m_path(std::move(path)),
      m_imageSha256(std::move(imageSha256)),
      m_earlier(std::move(earlier)),
      m_earlierName(std::move(earlierName)),
      m_journal(m_path) {}

std::vector<ReportEntry> CampaignReport::Entries(const RunView& view) const {
    std::vector<ReportEntry> run = view.Ledger().RunReport(view.Mask(), m_imageSha256);
    if (m_earlier.empty()) {
        return run;
    }
    // The earlier report's order, each device once: the run's entry where this wave took the
    // device, else the earlier one, marked as carried over (it keeps its own times).
    std::unordered_map<std::string, std::size_t> ran;
    for (std::size_t i = 0; i < run.size(); ++i) {
        ran.emplace(run[i].address, i);
    }
    std::vector<ReportEntry> entries;
    std::vector<bool> placed(run.size(), false);
    for (const ReportEntry& earlier : m_earlier) {
        if (const auto found = ran.find(earlier.address); found != ran.end()) {
            if (!placed[found->second]) {
                entries.push_back(run[found->second]);
                placed[found->second] = true;
            }
            continue;
        }
        entries.push_back(earlier);
        if (entries.back().carriedOver.empty()) {
            entries.back().carriedOver = m_earlierName;
        }
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (!placed[i]) {
            entries.push_back(run[i]);
        }
    }
    return entries;
}

bool CampaignReport::Write(const RunView& view, std::FILE* err) {
    std::size_t size = 0;
    const auto error = WriteReportFile(m_path, Entries(view), ReportFormat::FromPath, &size);
    m_bytesWritten += size;
    m_syncs += 2;  // the file, then its folder
    if (!error) {
        m_journal.Clear();
        m_wholeBytes = size;
        m_wholeAt = std::chrono::steady_clock::now();
    }
    return !Failed(error, err);
}

bool CampaignReport::Note(const RunView& view, const std::vector<int>& rows, std::FILE* err) {
    if (!m_failure.empty() || (m_journal.Bytes() >= m_wholeBytes &&
                               std::chrono::steady_clock::now() - m_wholeAt >= m_leastBetween)) {
        return Write(view, err);
    }
    std::vector<ReportEntry> changed;
    for (const int row : rows) {
        changed.push_back(
            view.Ledger().RunEntry(static_cast<std::size_t>(row), view.Mask(), m_imageSha256));
    }
    return !Failed(m_journal.Append(changed), err);
}

// Tells a failure once and a recovery after it; true when `error` is one.
bool CampaignReport::Failed(const std::optional<std::string>& error, std::FILE* err) {
    if (!error) {
        if (!m_failure.empty()) {
            Warn(err, "the report " + CleanOwnField(m_path) + " is written again");
            m_complained = false;
        }
        m_failure.clear();
        return false;
    }
    m_failure = *error;
    if (!m_complained) {
        m_complained = true;
        Warn(err,
             "cannot write the report " + CleanOwnField(m_path) + ": " + CleanOwnField(*error));
    }
    return true;
}

std::optional<RetryPlan> ReadRetryPlan(const std::string& reportPath, std::FILE* err) {
    LoadedReport report = ReadReportFile(reportPath);
    if (report.error.empty()) {
        // A run that was cut short left its last changes beside the report.
        report.error = ApplyReportJournal(reportPath, report.entries).value_or("");
    }
    // An inventory names no device that failed: retrying its devices would upgrade current
    // ones too, and carrying its entries over would mix two kinds of record in one report.
    const bool inventory = std::any_of(
        report.entries.begin(), report.entries.end(),
        [](const ReportEntry& entry) { return VersionStateFromCode(entry.outcome).has_value(); });
    if (report.error.empty() && inventory) {
        report.error =
            "it is an inventory (--check), not a run's report; to upgrade the devices that do "
            "not report V, run with --expect-version V --skip-current";
    }
    if (!report.error.empty()) {
        std::fprintf(err, "plinvar-cli: cannot use the report %s: %s\n",
                     CleanOwnField(reportPath).c_str(), CleanOwnField(report.error).c_str());
        return std::nullopt;
    }
    RetryPlan plan;
    for (const ReportEntry& entry : report.entries) {
        // A code this version does not know counts as no success: that device is retried.
        const std::optional<Outcome> outcome = OutcomeFromCode(entry.outcome);
        if (!outcome || !IsSuccess(*outcome)) {
            plan.addresses.insert(entry.address);
        }
    }
    plan.entries = std::move(report.entries);
    return plan;
}

}  // namespace plinvar
