#include "cli/CampaignReport.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "cli/Warnings.h"
#include "present/ReportEntries.h"
#include "report/ReportJournal.h"
#include "run/Outcome.h"
#include "run/RunRecordHeader.h"
#include "text/CredentialMask.h"

namespace plinvar {

CampaignReport::CampaignReport(std::string path, ReportRun run, std::vector<ReportEntry> earlier,
                               std::string earlierName)
    : m_file(std::move(path), ReportFormat::FromPath),
      m_run(std::move(run)),
      m_imageSha256(m_run.imageSha256),
      m_earlier(std::move(earlier)),
      m_earlierName(std::move(earlierName)) {}

CampaignReport::CampaignReport(LiveReport file, ReportRun run, Kind kind,
                               const std::vector<ReportEntry>& written)
    : m_file(std::move(file)),
      m_run(std::move(run)),
      m_kind(kind),
      m_imageSha256(m_run.imageSha256) {
    // Where the file holds each device, so the first change rewrites a slot, not the file.
    for (std::size_t i = 0; i < written.size(); ++i) {
        m_slotOf.emplace(written[i].address, i);
    }
}

std::vector<ReportEntry> CampaignReport::Entries(const RunView& view, const StopSignal* stop) {
    std::vector<ReportEntry> run = RunReportOf(view.Ledger(), view.Mask(), m_imageSha256, stop);
    std::vector<ReportEntry> entries;
    if (m_earlier.empty()) {
        entries = std::move(run);
    } else {
        // The earlier report's order, each device once: the run's entry where this wave took
        // the device, else the earlier one, marked as carried over (it keeps its own times).
        std::unordered_map<std::string, std::size_t> ran;
        for (std::size_t i = 0; i < run.size(); ++i) {
            ran.emplace(run[i].address, i);
        }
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
    }
    m_slotOf.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        m_slotOf.emplace(entries[i].address, i);
    }
    return entries;
}

bool CampaignReport::Write(const RunView& view, std::FILE* err, const StopSignal* stop) {
    const std::optional<std::string> error = m_file.Write(m_run, Entries(view, stop), stop);
    if (error && m_file.CutShort()) {
        m_failure = *error;
        return false;
    }
    return !Failed(error, err);
}

bool CampaignReport::Note(const RunView& view, const std::vector<int>& rows, std::FILE* err) {
    if (!m_failure.empty()) {
        return Write(view, err);
    }
    LiveReport::Changed changed;
    bool unknown = false;
    for (const int row : rows) {
        ReportEntry entry = RunReportEntry(view.Ledger(), static_cast<std::size_t>(row),
                                           view.Mask(), m_imageSha256);
        const auto slot = m_slotOf.find(entry.address);
        if (slot == m_slotOf.end()) {
            unknown = true;  // a device the file does not hold yet: written whole
            break;
        }
        changed.emplace_back(slot->second, std::move(entry));
    }
    if (unknown) {
        return Write(view, err);
    }
    return !Failed(m_file.Change(nullptr, changed, m_slotOf.size(), [&] { return Entries(view); }),
                   err);
}

bool CampaignReport::Finish(const RunView& view, int exitStatus, std::FILE* err) {
    RunRecordEnded(m_run, std::chrono::system_clock::now(), exitStatus);
    if (!m_failure.empty()) {
        return Write(view, err);
    }
    // Every other device's slot already holds its last news: what the end changes is the
    // header and the devices it leaves interrupted (and, after a halt, those it left untaken),
    // so a stop's end costs the same at any fleet size.
    LiveReport::Changed changed;
    for (const std::size_t row : EntriesChangedByTheEnd(view.Ledger())) {
        ReportEntry entry = RunReportEntry(view.Ledger(), row, view.Mask(), m_imageSha256);
        const auto slot = m_slotOf.find(entry.address);
        if (slot == m_slotOf.end()) {
            return Write(view, err);
        }
        changed.emplace_back(slot->second, std::move(entry));
    }
    return !Failed(m_file.Change(&m_run, changed, m_slotOf.size(), [&] { return Entries(view); }),
                   err);
}

// Tells a failure once and a recovery after it; true when `error` is one.
bool CampaignReport::Failed(const std::optional<std::string>& error, std::FILE* err) {
    if (!error) {
        if (!m_failure.empty() && m_kind == Kind::Report) {
            Warn(err, "the report " + CleanOwnField(Path()) + " is written again");
        }
        m_complained = false;
        m_failure.clear();
        return false;
    }
    m_failure = *error;
    if (!m_complained) {
        m_complained = true;
        if (m_kind == Kind::History) {
            Warn(err, "this run is not kept in the history: " + CleanOwnField(Path()) + ": " +
                          CleanOwnField(*error));
        } else {
            Warn(err,
                 "cannot write the report " + CleanOwnField(Path()) + ": " + CleanOwnField(*error));
        }
    }
    return true;
}

std::optional<RetryPlan> ReadRetryPlan(const std::string& reportPath, std::FILE* err) {
    LoadedReport report = ReadReportFile(reportPath);
    if (report.error.empty()) {
        // A run of an earlier version that was cut short left its last changes beside the
        // report.
        report.error = ApplyReportJournal(reportPath, report, report.entries).value_or("");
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
