#pragma once

#include <string>
#include <vector>

#include "platform/StopSignal.h"
#include "report/RunReport.h"
#include "run/RunLedger.h"
#include "text/CredentialMask.h"

namespace plinvar {

// A device's report entry, the same for every front end: texts from devices masked, the
// reason in the words of FailureWords, the SHA-256 of the image it was sent (else
// `runImageSha256`).
ReportEntry ReportEntryFor(const LedgerEntry& entry, const CredentialMask& mask,
                           const std::string& runImageSha256);

// The report of the ledger's current run: its devices in ledger order. While the run is open,
// a device in flight is "in_progress", or "uploaded" once it acknowledged the whole image, so
// a report left by a crash tells which devices may hold the new image. A raised `stop` ends it
// early, with the entries made so far (the caller then writes nothing of them).
std::vector<ReportEntry> RunReportOf(const RunLedger& ledger, const CredentialMask& mask,
                                     const std::string& runImageSha256,
                                     const StopSignal* stop = nullptr);
// One entry of that report, by the device's index in the ledger.
ReportEntry RunReportEntry(const RunLedger& ledger, std::size_t index, const CredentialMask& mask,
                           const std::string& runImageSha256);

}  // namespace plinvar
