/*
 * Turns an earlier record into the work of a retry and merges the two records afterwards.
 * ReadRetryPlan loads and vets the record, SelectForRetry matches its unsuccessful devices with
 * the device list, and CarryOver lays the new results over the old entries. The first two compare
 * numeric addresses, while CarryOver compares the address text exactly, so both records must spell
 * an address alike to be matched.
 */
#include "run/RetryPlan.h"

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "report/ReportJournal.h"
#include "run/Outcome.h"
#include "text/SafeText.h"

namespace plinvar {

std::optional<RetryPlan> ReadRetryPlan(const std::string& path, std::string& error) {
    // report.error carries the state of the whole function: later steps run only while it is
    // empty, so the first failure is the one reported.
    LoadedReport report = ReadReportFile(path);
    if (report.error.empty()) {
        // A run of an earlier version that was cut short left its last changes beside the
        // report.
        report.error = ApplyReportJournal(path, report, report.entries).value_or("");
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
    RetryPlan plan;
    std::unordered_set<std::uint32_t> named;
    // Addresses of successful devices are parsed too, so one bad address anywhere refuses the
    // whole record.
    for (std::size_t i = 0; i < report.entries.size() && report.error.empty(); ++i) {
        const ReportEntry& entry = report.entries[i];
        // Read once here: from now on the device is its address, as in a list.
        const std::optional<DeviceAddress> address = ParseDeviceAddress(entry.address);
        if (!address) {
            report.error = "device " + std::to_string(i + 1) + ": " + CleanOwnField(entry.address) +
                           " is not a device address";
            break;
        }
        const std::optional<Outcome> outcome = OutcomeFromCode(entry.outcome);
        // The address is noted only for an entry without success. A device recorded twice, once
        // failed and once successful, is therefore retried whichever entry comes first, and two
        // failures add it once.
        if ((!outcome || !IsSuccess(*outcome)) && named.insert(address->value).second) {
            plan.toRetry.push_back(*address);
        }
    }
    if (!report.error.empty()) {
        error = report.error;
        return std::nullopt;
    }
    // The entries can be moved out only now, because the loop above reads them in place.
    plan.entries = std::move(report.entries);
    plan.name = std::filesystem::path(path).filename().string();
    return plan;
}

RetrySelection SelectForRetry(const std::vector<Device>& listed,
                              const std::vector<DeviceAddress>& toRetry) {
    std::unordered_set<std::uint32_t> wanted;
    for (const DeviceAddress& address : toRetry) {
        wanted.insert(address.value);
    }
    RetrySelection selection;
    // Serves both loops. In the first it drops a device listed twice; in the second, insertion
    // fails for devices the list had and for repeats in toRetry. With .7 and .9 to retry and only
    // .9 listed, .9 is selected and .7 is missing.
    std::unordered_set<std::uint32_t> found;
    for (const Device& device : listed) {
        if (wanted.count(device.address.value) != 0 && found.insert(device.address.value).second) {
            selection.devices.push_back(device);
        }
    }
    for (const DeviceAddress& address : toRetry) {
        if (found.insert(address.value).second) {
            selection.missing.push_back(address);
        }
    }
    return selection;
}

std::vector<ReportEntry> CarryOver(const std::vector<ReportEntry>& earlier,
                                   const std::string& earlierName, std::vector<ReportEntry> run) {
    std::unordered_map<std::string, std::size_t> ran;
    for (std::size_t i = 0; i < run.size(); ++i) {
        // On a repeated address emplace keeps the first index, so later repeats stay unplaced and
        // are appended at the end.
        ran.emplace(run[i].address, i);
    }
    std::vector<ReportEntry> entries;
    entries.reserve(std::max(earlier.size(), run.size()));
    std::vector<bool> placed(run.size(), false);
    // With earlier entries A, B, C and a run of C, A, D, the result is the run's A, B carried
    // over, the run's C, then D.
    for (const ReportEntry& before : earlier) {
        if (const auto found = ran.find(before.address); found != ran.end()) {
            // The run's entry is moved out once; a second earlier entry for that address is
            // dropped instead of pushing a moved-from one.
            if (!placed[found->second]) {
                entries.push_back(std::move(run[found->second]));
                placed[found->second] = true;
            }
            continue;
        }
        entries.push_back(before);
        // A name already there is kept: an entry carried from a first record through a second into
        // a third still names the first.
        if (entries.back().carriedOver.empty()) {
            entries.back().carriedOver = earlierName;
        }
    }
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (!placed[i]) {
            entries.push_back(std::move(run[i]));
        }
    }
    return entries;
}

std::string MissingFromListText(const std::vector<DeviceAddress>& missing) {
    std::string text = std::to_string(missing.size()) +
                       (missing.size() == 1 ? " device to retry is" : " devices to retry are") +
                       " not in the device list: ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        text += (i == 0 ? "" : ", ") + missing[i].text;
    }
    return text;
}

}  // namespace plinvar
