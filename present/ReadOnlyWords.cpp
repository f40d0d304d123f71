/*
 * Words the results of passes that ask devices for their versions: the plan of what a run would
 * do, and the inventory of what devices report. Both have one function for a single device and one
 * for the totals, and ReadCountLine sets such totals into a closing line. For a report,
 * InventoryEntry makes an entry before its device is read, and NoteInventoryRead then fills in the
 * answer. No state is kept between calls; the caller holds the entries and the counts.
 */
#include "present/ReadOnlyWords.h"

#include "present/FailureWords.h"
#include "run/JudgeVersionAnswer.h"
#include "text/SafeText.h"

namespace plinvar {

std::string PlanWords(const DevicePlan& planned, const VersionRead& read,
                      const std::string& shownVersion, const std::string& shownModel,
                      const RunPolicy& policy, const std::string& skipSetting) {
    const std::optional<std::string>& version = read.version;
    const std::string chosen = ChosenImageName(planned);
    // Left empty when the plan names no image, so the phrase drops out: "would upgrade with
    // fw.bin, reports 1.0" becomes "would upgrade, reports 1.0".
    const std::string image = chosen.empty() ? std::string() : " with " + CleanOwnField(chosen);
    switch (planned.plan) {
        case Plan::WouldUpgrade:
            // A run writes a device that already reports the expected version unless told not
            // to: the plan says so rather than hide the write.
            if (IsAlreadyCurrent(version, planned.expected)) {
                return "would upgrade" + image + ", reports " + shownVersion +
                       " (the expected version; " + skipSetting + " would leave it)";
            }
            return "would upgrade" + image + ", reports " + shownVersion;
        case Plan::Current:
            return "already current, reports " + shownVersion;
        case Plan::Unreachable:
            // Choosing among images by model needs a model, which a silent device has not given.
            // That is why the two kinds of run treat the same silence differently.
            if (!policy.imagesByModel.empty()) {
                return "unreachable: no answer to the version query (a run would not flash it: "
                       "no model read)";
            }
            // The run does not skip a silent device: it still sends it the image.
            return "unreachable: no answer to the version query (a run would still send it "
                   "the image)";
        case Plan::Refused:
            return "would fail, nothing sent: " + SnmpRefusalReason(read.refusal);
        case Plan::LocalError:
            // LocalErrorReason adds the error as it gets it, so the text is cleaned before the
            // call.
            return "not asked: " + LocalErrorReason(CleanOwnField(read.localError));
        case Plan::WrongModel:
            // SeveralMatch alone has its own words. For the other results shownModel carries the
            // detail, so it needs a text even when the device reported no model.
            if (planned.choice.result == ModelChoice::Result::SeveralMatch) {
                return "wrong model: " + shownModel +
                       " fits more than one image; would not be flashed";
            }
            return "wrong model: reports " + shownModel + "; would not be flashed";
    }
    return {};
}

std::string PlanCountsWords(const PlanCounts& counts) {
    // These three counts are given even when 0, while the ones below appear only above 0: "2 would
    // upgrade, 0 already current, 1 unreachable, 1 wrong model".
    std::string words = std::to_string(counts.Of(Plan::WouldUpgrade)) + " would upgrade, " +
                        std::to_string(counts.Of(Plan::Current)) + " already current, " +
                        std::to_string(counts.Of(Plan::Unreachable)) + " unreachable";
    if (const int refused = counts.Of(Plan::Refused); refused > 0) {
        words += ", " + std::to_string(refused) + " refused our SNMPv3 credentials";
    }
    if (const int local = counts.Of(Plan::LocalError); local > 0) {
        words += ", " + std::to_string(local) + " not asked (local error)";
    }
    if (const int wrong = counts.Of(Plan::WrongModel); wrong > 0) {
        words += ", " + std::to_string(wrong) + " wrong model";
    }
    return words;
}

namespace {

std::string ExpectedShown(const std::optional<std::string>& expected) {
    // An absent version becomes an empty text; among the states, only OtherVersion puts it into
    // words.
    return expected ? CleanOwnField(*expected) : std::string();
}

// The words a report gives beside a state.
std::string InventoryReason(VersionState state, const VersionRead& read,
                            const std::string& expectedShown) {
    switch (state) {
        case VersionState::Current:
        case VersionState::Answered:
            return {};
        case VersionState::OtherVersion:
            return "not the expected version " + expectedShown;
        case VersionState::Unreachable:
            return "no answer to the version query";
        case VersionState::Refused:
            return SnmpRefusalReason(read.refusal);
        case VersionState::LocalError:
            return LocalErrorReason(CleanOwnField(read.localError));
    }
    return {};
}

}  // namespace

std::string InventoryWords(VersionState state, const VersionRead& read,
                           const std::optional<std::string>& shownVersion,
                           const std::optional<std::string>& expected) {
    // These states are worded by their reason alone, as in "N/A (SNMP refused)". Returning here
    // keeps them from being shown as "no answer" below. The expected version is passed empty
    // because neither reason uses it.
    if (state == VersionState::LocalError || state == VersionState::Refused) {
        return "N/A (" + InventoryReason(state, read, {}) + ")";
    }
    // An unreachable device with no version ends as "N/A (no answer)", since neither suffix
    // applies to it. A device on 1.0 where 2.0 is expected reads "1.0 (not 2.0)".
    std::string words = shownVersion ? *shownVersion : "N/A (no answer)";
    if (state == VersionState::Current) {
        words += " (current)";
    } else if (state == VersionState::OtherVersion) {
        words += " (not " + ExpectedShown(expected) + ")";
    }
    return words;
}

std::string InventoryCountsWords(const InventoryCounts& counts,
                                 const std::optional<std::string>& expected) {
    const int read = counts.Read();
    const std::string unanswered =
        std::to_string(counts.Of(VersionState::Unreachable)) + " without answer";
    // With an expected version the answers are split into current and other. Without one there is
    // nothing to compare, so only the number read is given: "1 version read, 0 without answer".
    std::string words = expected ? std::to_string(counts.Of(VersionState::Current)) + " current (" +
                                       ExpectedShown(expected) + "), " +
                                       std::to_string(counts.Of(VersionState::OtherVersion)) +
                                       " on another version, " + unanswered
                                 : std::to_string(read) + (read == 1 ? " version" : " versions") +
                                       " read, " + unanswered;
    // Refusals and local errors are listed apart from "without answer", because they call for a
    // different remedy than a silent device.
    if (const int refused = counts.Of(VersionState::Refused); refused > 0) {
        words += ", " + std::to_string(refused) + " refused our SNMPv3 credentials";
    }
    if (const int local = counts.Of(VersionState::LocalError); local > 0) {
        words += ", " + std::to_string(local) + " not asked (local error)";
    }
    return words;
}

ReportEntry InventoryEntry(const Device& device) {
    ReportEntry entry;
    entry.address = device.address.text;
    entry.description = CleanOwnField(device.description);
    // This code stands until NoteInventoryRead replaces it, so a device the pass did not get to is
    // reported as not started.
    entry.outcome = FactsOf(Outcome::NotStarted).code;
    return entry;
}

void NoteInventoryRead(ReportEntry& entry, VersionState state, const VersionRead& read,
                       const std::optional<std::string>& shownVersion,
                       const std::optional<std::string>& expected) {
    // An inventory reads one version and has no before and after; it goes into oldVersion and
    // stays absent when there is none to show. The address and description set by InventoryEntry
    // are left alone.
    entry.oldVersion = shownVersion;
    // The state's code takes the field where InventoryEntry had put an outcome's code.
    entry.outcome = VersionStateCode(state);
    entry.reason = InventoryReason(state, read, ExpectedShown(expected));
    // The two times span the version query itself, from asking to answer.
    entry.startedAt = FormatReportTime(read.askedAt);
    entry.endedAt = FormatReportTime(read.answeredAt);
}

std::string ReadCountLine(int devices, const std::string& counts, int unread) {
    std::string line = std::to_string(devices) + (devices == 1 ? " device: " : " devices: ");
    line += counts;
    // The numbers are not checked against each other; the caller must make them agree. With 3
    // devices, 2 of them unread, the line is "3 devices: 1 version read, 0 without answer, 2 not
    // read".
    if (unread > 0) {
        line += ", " + std::to_string(unread) + " not read";
    }
    return line;
}

}  // namespace plinvar
