#include "cli/CampaignReport.h"

#include "report/RunReport.h"
#include "run/Outcome.h"
#include "text/CredentialMask.h"

namespace plinvar {

bool CampaignReport::Write(const RunView& board, std::FILE* err) {
    const auto error =
        WriteReportFile(m_path, board.Ledger().RunReport(board.Mask(), m_imageSha256));
    if (error && !m_complained) {
        m_complained = true;
        std::fprintf(err, "plinvar-cli: cannot write the report %s: %s\n",
                     CleanOwnField(m_path).c_str(), error->c_str());
    }
    return !error;
}

std::optional<std::unordered_set<std::string>> AddressesToRetry(const std::string& reportPath,
                                                                std::FILE* err) {
    const LoadedReport report = ReadReportFile(reportPath);
    if (!report.error.empty()) {
        std::fprintf(err, "plinvar-cli: cannot use the report %s: %s\n",
                     CleanOwnField(reportPath).c_str(), report.error.c_str());
        return std::nullopt;
    }
    std::unordered_set<std::string> addresses;
    for (const ReportEntry& entry : report.entries) {
        // A code this version does not know counts as no success: that device is retried.
        const std::optional<Outcome> outcome = OutcomeFromCode(entry.outcome);
        if (!outcome || !IsSuccess(*outcome)) {
            addresses.insert(entry.address);
        }
    }
    return addresses;
}

}  // namespace plinvar
