/*
 * Keeps a report file in step with a run by rewriting only the entries that changed. Write puts
 * out the whole list and, through Entries, records which slot each address has; Note and Finish
 * use those slots to replace single entries. Both fall back to a whole write when an address has
 * no slot or the last write failed. Each write's result goes through Failed, which remembers the
 * failure and decides what to tell the user.
 */
#include "cli/CampaignReport.h"

#include "cli/Warnings.h"
#include "present/ReportEntries.h"
#include "run/RetryPlan.h"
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

CampaignReport::CampaignReport(LiveReport file, ReportRun run, Kind kind)
    : m_file(std::move(file)),
      m_run(std::move(run)),
      m_kind(kind),
      m_imageSha256(m_run.imageSha256) {}

// Builds the full list and, as a side effect, the map from address to position in it. CarryOver
// may give a different order from the ledger's rows, so the map is made from the final list, and
// slots are looked up by address, not by row.
std::vector<ReportEntry> CampaignReport::Entries(const RunView& view) {
    std::vector<ReportEntry> entries = RunReportOf(view.Ledger(), view.Mask(), m_imageSha256);
    if (!m_earlier.empty()) {
        entries = CarryOver(m_earlier, m_earlierName, std::move(entries));
    }
    m_slotOf.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        m_slotOf.emplace(entries[i].address, i);
    }
    return entries;
}

bool CampaignReport::Write(const RunView& view, std::FILE* err) {
    return !Failed(m_file.Write(m_run, Entries(view)), err);
}

// Returns false when the write failed. After an earlier failure the file may not match the slots,
// so single changes are no longer enough and everything is written again.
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
    // The null header leaves the run's own record as it is; Finish passes m_run there instead. The
    // lambda can supply the full list, and calling it also rebuilds m_slotOf.
    return !Failed(m_file.Change(nullptr, changed, m_slotOf.size(), [&] { return Entries(view); }),
                   err);
}

bool CampaignReport::Finish(const RunView& view, int exitStatus, std::FILE* err) {
    // Has to come first, as both the whole write and the single changes below take the end time
    // and exit status from m_run.
    RunRecordEnded(m_run, std::chrono::system_clock::now(), exitStatus);
    if (!m_failure.empty()) {
        return Write(view, err);
    }
    // Every other device's slot already holds its last news: what the end changes is the
    // header, the devices it leaves interrupted and, after a halt, those it never took up (they
    // gain its reason); without a halt the end costs the same at any fleet size.
    LiveReport::Changed changed;
    for (const std::size_t row : view.Ledger().ChangedByTheEnd()) {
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
        // Checked before m_failure is cleared, since a recovery is only news after a failure. A
        // history file recovers silently.
        if (!m_failure.empty() && m_kind == Kind::Report) {
            Warn(err, "the report " + CleanOwnField(Path()) + " is written again");
        }
        m_complained = false;
        m_failure.clear();
        return false;
    }
    // Updated on each failure, even one not told, because Note and Finish read it to choose a
    // whole write. m_complained stays set until a write succeeds, so ten failures in a row give
    // one warning.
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

}  // namespace plinvar
