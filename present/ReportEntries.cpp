/*
 * Turns ledger entries into report entries. RunReportOf picks the entries that are in the run and
 * hands each by index to RunReportEntry, which builds it through ReportEntryFor and then adjusts
 * it for what only the ledger knows: the current run, a halt, and whether the run is still open.
 * ReportEntryFor sees just the one entry, so a direct call gives a result without those
 * adjustments.
 */
#include "present/ReportEntries.h"

#include "present/FailureWords.h"
#include "run/RunCodes.h"
#include "text/SafeText.h"

namespace plinvar {

ReportEntry ReportEntryFor(const LedgerEntry& entry, const CredentialMask& mask,
                           const std::string& runImageSha256) {
    // Without live state a recorded entry is returned unaltered, so neither the mask nor the run's
    // image hash is applied to it.
    if (!entry.state && entry.recorded) {
        return *entry.recorded;  // as the record has it
    }
    ReportEntry report;
    report.address = entry.address.text;
    report.description = CleanOwnField(entry.description);
    const Outcome outcome = RunLedger::OutcomeOf(entry);
    report.outcome = FactsOf(outcome).code;
    // Provisional: it stands for a device without state, while the state read further down can
    // replace or clear it.
    report.imageSha256 = runImageSha256;
    report.wave = entry.wave;
    if (!entry.state) {
        return report;
    }
    const DeviceState& device = *entry.state;
    // A version the device did not answer with stays none; one not read (yet) is left out.
    auto masked = [&mask](const std::optional<std::string>& version) {
        return version ? std::optional(mask.Clean(*version)) : std::nullopt;
    };
    if (device.oldVersionRead) {
        report.oldVersion = masked(device.oldVersion);
    }
    if (device.newVersionRead) {
        report.newVersion = masked(device.newVersion);
    }
    // A stored failure is named only under these two outcomes; under any other the field keeps its
    // default.
    if (device.failure && (outcome == Outcome::Failed || outcome == Outcome::NotVerified)) {
        report.failure = FailureName(*device.failure);
    }
    report.reason = mask.Clean(OutcomeReason(device, outcome));
    if (!device.imageSha256.empty()) {
        report.imageSha256 = device.imageSha256;  // the image this device was sent
    } else if (outcome == Outcome::WrongModel) {
        report.imageSha256.clear();  // it was sent none
    }
    if (device.modelRead) {
        report.model = mask.Clean(ReportedModelText(device.model));
    }
    report.image = CleanOwnField(device.imageName);
    report.startedAt = FormatReportTime(device.startedAt);
    if (device.outcome) {
        report.endedAt = FormatReportTime(device.endedAt);
    }
    return report;
}

std::vector<ReportEntry> RunReportOf(const RunLedger& ledger, const CredentialMask& mask,
                                     const std::string& runImageSha256) {
    std::vector<ReportEntry> report;
    const std::vector<LedgerEntry>& entries = ledger.Entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].inRun) {
            // The index is the ledger position, not the report's: with the second of three entries
            // outside the run, index 2 lands at report position 1.
            report.push_back(RunReportEntry(ledger, i, mask, runImageSha256));
        }
    }
    return report;
}

ReportEntry RunReportEntry(const RunLedger& ledger, std::size_t index, const CredentialMask& mask,
                           const std::string& runImageSha256) {
    const LedgerEntry& entry = ledger.Entries()[index];
    if (entry.run != ledger.CurrentRun()) {
        // Known from an earlier run only: not started in this one.
        const LedgerEntry fresh{entry.address, entry.description, std::nullopt, 0, entry.listed,
                                true,          entry.wave,        std::nullopt};
        // The copy has neither state nor record, so the early return for recorded entries is not
        // taken and the earlier run's results stay out.
        ReportEntry report = ReportEntryFor(fresh, mask, runImageSha256);
        if (ledger.Halt()) {
            report.reason = HaltReason(*ledger.Halt());
        }
        return report;
    }
    ReportEntry report = ReportEntryFor(entry, mask, runImageSha256);
    if (ledger.Halt() && !entry.state) {
        report.reason = HaltReason(*ledger.Halt());
    }
    // State without an outcome means the turn has not ended. Once the run is closed, the code from
    // OutcomeOf stands.
    if (ledger.RunOpen() && entry.state && !entry.state->outcome) {
        report.outcome = entry.state->uploaded ? kUploadedCode : kInProgressCode;
    }
    return report;
}

}  // namespace plinvar
