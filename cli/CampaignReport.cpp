#include "cli/CampaignReport.h"

#include "report/RunReport.h"
#include "run/RunCodes.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

ReportEntry EntryOf(const DeviceView& device, const std::string& imageSha256) {
    ReportEntry entry;
    entry.address = device.address;
    entry.description = device.description;
    if (device.oldVersionRead) {
        entry.oldVersion = device.oldVersion;
    }
    if (device.newVersionRead) {
        entry.newVersion = device.newVersion;
    }
    entry.outcome = OutcomeName(device.verdict, device.started);
    if (device.failure &&
        (device.result == DeviceResult::Failed || device.result == DeviceResult::NotVerified)) {
        entry.failure = FailureName(*device.failure);
    }
    entry.reason = device.reason;
    // The image the device was sent; the campaign's for a device that got none.
    entry.imageSha256 = device.imageSha256.empty() ? imageSha256 : device.imageSha256;
    if (device.started) {
        entry.startedAt = FormatReportTime(device.startedAt);
    }
    if (device.finished) {
        entry.endedAt = FormatReportTime(device.endedAt);
    }
    return entry;
}

}  // namespace

bool CampaignReport::Write(const DeviceBoard& board, std::FILE* err) {
    std::vector<ReportEntry> entries;
    entries.reserve(board.Devices().size());
    for (const DeviceView& device : board.Devices()) {
        entries.push_back(EntryOf(device, m_imageSha256));
    }
    const auto error = WriteReportFile(m_path, entries);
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
        if (!IsSuccessOutcome(entry.outcome)) {
            addresses.insert(entry.address);
        }
    }
    return addresses;
}

}  // namespace plinvar
