#include <chrono>
#include <csignal>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/DisplayWidth.h"
#include "cli/JsonLine.h"
#include "cli/ReadVersions.h"
#include "cli/RunGuards.h"
#include "cli/RunInputs.h"
#include "platform/Interrupt.h"
#include "report/RunReport.h"
#include "run/Outcome.h"
#include "run/OutcomeReason.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// The words a report gives beside a state.
std::string StateReason(VersionState state, SnmpRefusal refusal, const std::string& expected) {
    switch (state) {
        case VersionState::Current:
        case VersionState::Answered:
            return {};
        case VersionState::OtherVersion:
            return "not the expected version " + expected;
        case VersionState::Unreachable:
            return "no answer to the version query";
        case VersionState::Refused:
            return SnmpRefusalReason(refusal);
    }
    return {};
}

// The inventory's report: every device of the list, each not started until it is read.
class InventoryReport {
public:
    InventoryReport(const std::vector<Device>& devices) {
        for (const Device& device : devices) {
            ReportEntry entry;
            entry.address = device.address.text;
            entry.description = CleanOwnField(device.description);
            entry.outcome = FactsOf(Outcome::NotStarted).code;
            m_entries.push_back(std::move(entry));
        }
    }
    void Note(const VersionRead& read, VersionState state, const std::optional<std::string>& shown,
              const std::string& expected) {
        ReportEntry& entry = m_entries[static_cast<std::size_t>(read.row)];
        entry.oldVersion = shown;
        entry.outcome = VersionStateCode(state);
        entry.reason = StateReason(state, read.refusal, expected);
        entry.startedAt = FormatReportTime(read.askedAt);
        entry.endedAt = FormatReportTime(read.answeredAt);
    }
    // Writes the report; false, with the reason on `err`, when it cannot be written.
    bool Write(const std::string& path, std::FILE* err) const {
        if (const auto error = WriteReportFile(path, m_entries)) {
            std::fprintf(err, "plinvar-cli: cannot write the report %s: %s\n",
                         CleanOwnField(path).c_str(), CleanOwnField(*error).c_str());
            return false;
        }
        return true;
    }

private:
    std::vector<ReportEntry> m_entries;
};

}  // namespace

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt) {
    if (!options.reportPath.empty() && ReportOverwritesAnInput(options, console.err)) {
        return kExitUsage;
    }
    std::optional<HeldLock> reportLock;
    if (!options.reportPath.empty() && !HoldReport(options.reportPath, reportLock, console.err)) {
        return kExitUsage;
    }
    CredentialMask shown;
    std::vector<SkippedLine> skipped;
    const std::optional<std::vector<Device>> devices = LoadDevicesForCommand(
        options.devicesPath, options.devicesText, options.devicesName, options.credentialsPath,
        shown, console.err, &skipped, &interrupt.Signal());
    if (!devices) {
        return InputsNotLoadedStatus(interrupt, console.err);
    }
    const bool json = options.output == OutputMode::Json;
    if (json) {
        WriteSkippedLineEvents(skipped, console.out);
    }
    const std::optional<std::string>& expected = options.policy.expectVersion;
    const std::string expectedShown = expected ? CleanOwnField(*expected) : std::string();
    std::optional<InventoryReport> report;
    if (!options.reportPath.empty()) {
        report.emplace(*devices);
        // A report that cannot be kept is found out before the first device is asked.
        if (!report->Write(options.reportPath, console.err)) {
            return kExitUsage;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&started] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    };

    const int count = static_cast<int>(devices->size());
    int counts[5] = {};  // by VersionState
    ReadingProgress progress(console.out,
                             options.output == OutputMode::Automatic && console.terminal, count);
    auto ready = [&](const VersionRead& read) {
        const Device& device = (*devices)[static_cast<std::size_t>(read.row)];
        const VersionState state =
            StateOfVersion(read.version, expected, read.refusal != SnmpRefusal::None);
        ++counts[static_cast<int>(state)];
        const std::optional<std::string> version =
            read.version ? std::optional(shown.Clean(*read.version)) : std::nullopt;
        if (report) {
            report->Note(read, state, version, expectedShown);
        }
        const std::string address = CleanOwnField(device.address.text);
        if (json) {
            JsonLine line;
            line.Add("event", "version")
                .Add("t_ms", elapsedMs())
                .Add("row", read.row)
                .Add("address", address)
                .Add("description", CleanOwnField(device.description))
                .Add("which", "current")
                .Add("version", version)
                .Add("state", VersionStateCode(state));
            if (state == VersionState::Refused) {
                line.Add("reason", SnmpRefusalReason(read.refusal));
            }
            std::fprintf(console.out, "%s\n", line.Text().c_str());
        } else {
            std::string words = version ? *version : "N/A (no answer)";
            if (state == VersionState::Refused) {
                words = "N/A (" + SnmpRefusalReason(read.refusal) + ")";
            } else if (state == VersionState::Current) {
                words += " (current)";
            } else if (state == VersionState::OtherVersion) {
                words += " (not " + expectedShown + ")";
            }
            progress.Clear();
            std::fprintf(console.out, "%-15s %s %s\n", address.c_str(),
                         FitToWidth(CleanOwnField(device.description), 30).c_str(), words.c_str());
        }
        std::fflush(console.out);
    };
    ReadVersionsInListOrder(*devices, options.policy.parallel, options.network.query,
                            interrupt.Signal(), ready,
                            [&progress](int read) { progress.Show(read); });
    progress.Clear();

    const int current = counts[static_cast<int>(VersionState::Current)];
    const int other = counts[static_cast<int>(VersionState::OtherVersion)];
    const int answered = counts[static_cast<int>(VersionState::Answered)];
    const int unreachable = counts[static_cast<int>(VersionState::Unreachable)];
    const int refused = counts[static_cast<int>(VersionState::Refused)];
    const int signal = interrupt.Raised() ? interrupt.SignalNumber() : 0;
    // An inventory of a list that lost lines is not the whole of what the operator named.
    const bool complete = unreachable == 0 && refused == 0 && other == 0 && skipped.empty();
    int status = signal != 0 ? 128 + signal : (complete ? 0 : 1);
    // An inventory whose report is not on disk is not done.
    if (report && !report->Write(options.reportPath, console.err) && status == 0) {
        status = 1;
    }
    const int read = current + other + answered;
    if (json) {
        JsonLine line;
        line.Add("event", "end")
            .Add("t_ms", elapsedMs())
            .Add("devices", count)
            .Add("read", read)
            .Add("unread", unreachable + refused)
            .Add("current", current)
            .Add("other_version", other)
            .Add("answered", answered)
            .Add("unreachable", unreachable)
            .Add("snmp_refused", refused)
            .Add("interrupted", signal != 0)
            .Add("exit_status", status);
        std::fprintf(console.out, "%s\n", line.Text().c_str());
    } else if (expected) {
        std::fprintf(
            console.out, "%d %s: %d current (%s), %d on another version, %d without answer", count,
            count == 1 ? "device" : "devices", current, expectedShown.c_str(), other, unreachable);
    } else {
        std::fprintf(console.out, "%d %s: %d %s read, %d without answer", count,
                     count == 1 ? "device" : "devices", read, read == 1 ? "version" : "versions",
                     unreachable);
    }
    if (!json) {
        if (refused > 0) {
            std::fprintf(console.out, ", %d refused our SNMPv3 credentials", refused);
        }
        if (const int unasked = count - read - unreachable - refused; unasked > 0) {
            std::fprintf(console.out, ", %d not read", unasked);
        }
        std::fprintf(console.out, "%s\n", signal == SIGINT ? " (interrupted)" : "");
    }
    std::fflush(console.out);
    TellSkippedLinesAtEnd(skipped, options.devicesName, console.err);
    return status;
}

}  // namespace plinvar
