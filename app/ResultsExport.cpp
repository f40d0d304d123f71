/*
 * Builds one export row from a device's last known state, starting with the fields that need no
 * state and returning early when there is none. Versions and the reason text pass through the
 * mask; the address and description are copied as given.
 */
#include "app/ResultsExport.h"

#include "app/RunTexts.h"
#include "run/RunCodes.h"

namespace plinvar {

ReportEntry ResultEntry(const std::string& address, const std::string& description,
                        const DeviceState* device, const std::string& imageSha256,
                        const CredentialMask& shown) {
    ReportEntry entry;
    entry.address = address;
    entry.description = description;
    entry.imageSha256 = imageSha256;
    // The second argument tells a row without any state from one whose device has no verdict yet.
    entry.outcome =
        OutcomeName(device != nullptr ? device->verdict : std::nullopt, device != nullptr);
    if (device == nullptr) {
        return entry;
    }
    // The caller's hash stands only while the device has none of its own.
    if (!device->imageSha256.empty()) {
        entry.imageSha256 = device->imageSha256;  // the image the device was sent
    }
    // A version the device did not answer with stays none, as in the report of a run.
    auto clean = [&shown](const std::optional<std::string>& version) {
        return version ? std::optional(shown.Clean(*version)) : std::nullopt;
    };
    if (device->oldVersionRead) {
        entry.oldVersion = clean(device->oldVersion);
    }
    if (device->newVersionRead) {
        entry.newVersion = clean(device->newVersion);
    }
    // A failure kept beside any other verdict is left out of the row.
    if (device->failure &&
        (device->verdict == Verdict::Failed || device->verdict == Verdict::NotVerified)) {
        entry.failure = FailureName(*device->failure);
    }
    entry.reason = shown.Clean(FinalRowText(*device));
    entry.startedAt = FormatReportTime(device->startedAt);
    entry.endedAt = FormatReportTime(device->endedAt);
    return entry;
}

}  // namespace plinvar
