#include <array>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/ReadOnlyCommand.h"
#include "cli/RunGuards.h"
#include "cli/RunInputs.h"
#include "platform/Interrupt.h"
#include "present/FailureWords.h"
#include "report/RunReport.h"
#include "run/NetworkDeviceServices.h"
#include "run/Outcome.h"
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
        case VersionState::LocalError:
            break;  // the machine's own words, given with the answer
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
        entry.reason = state == VersionState::LocalError
                           ? LocalErrorReason(CleanOwnField(read.localError))
                           : StateReason(state, read.refusal, expected);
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

// Judges each answer against the expected version, if any, and keeps the inventory's report.
class InventoryJudge final : public ReadOnlyJudge {
public:
    InventoryJudge(const std::optional<std::string>& expected, InventoryReport* report,
                   const std::string& reportPath, std::FILE* err)
        : m_expected(expected),
          m_expectedShown(expected ? CleanOwnField(*expected) : std::string()),
          m_report(report),
          m_reportPath(reportPath),
          m_err(err) {}

    const char* EventName() const override { return "version"; }

    void Judge(const VersionRead& read, const std::optional<std::string>& shown, JsonLine& event,
               std::string& words) override {
        const VersionState state =
            read.localError.empty()
                ? StateOfVersion(read.version, m_expected, read.refusal != SnmpRefusal::None)
                : VersionState::LocalError;
        ++m_counts[static_cast<std::size_t>(state)];
        if (m_report != nullptr) {
            m_report->Note(read, state, shown, m_expectedShown);
        }
        event.Add("which", "current").Add("version", shown).Add("state", VersionStateCode(state));
        if (state == VersionState::LocalError) {
            event.Add("error", CleanOwnField(read.localError));
            words = "N/A (" + LocalErrorReason(CleanOwnField(read.localError)) + ")";
            return;
        }
        if (state == VersionState::Refused) {
            event.Add("reason", SnmpRefusalReason(read.refusal));
            words = "N/A (" + SnmpRefusalReason(read.refusal) + ")";
            return;
        }
        words = shown ? *shown : "N/A (no answer)";
        if (state == VersionState::Current) {
            words += " (current)";
        } else if (state == VersionState::OtherVersion) {
            words += " (not " + m_expectedShown + ")";
        }
    }

    bool Complete() const override {
        // An inventory of a list that lost lines is not the whole of what the operator named.
        return Of(VersionState::Unreachable) == 0 && Of(VersionState::Refused) == 0 &&
               Of(VersionState::OtherVersion) == 0 && Of(VersionState::LocalError) == 0 &&
               m_wholeList;
    }
    void NoteLostLines() { m_wholeList = false; }

    // An inventory whose report is not on disk is not done.
    bool Finish() override { return m_report == nullptr || m_report->Write(m_reportPath, m_err); }

    void AddCounts(JsonLine& end) const override {
        end.Add("read", Read())
            .Add("unread", Of(VersionState::Unreachable) + Of(VersionState::Refused))
            .Add("current", Of(VersionState::Current))
            .Add("other_version", Of(VersionState::OtherVersion))
            .Add("answered", Of(VersionState::Answered))
            .Add("unreachable", Of(VersionState::Unreachable))
            .Add("snmp_refused", Of(VersionState::Refused))
            .Add("local_error", Of(VersionState::LocalError));
    }

    std::string CountsWords() const override {
        const int read = Read();
        std::string words =
            m_expected
                ? std::to_string(Of(VersionState::Current)) + " current (" + m_expectedShown +
                      "), " + std::to_string(Of(VersionState::OtherVersion)) +
                      " on another version, " + std::to_string(Of(VersionState::Unreachable)) +
                      " without answer"
                : std::to_string(read) + (read == 1 ? " version" : " versions") + " read, " +
                      std::to_string(Of(VersionState::Unreachable)) + " without answer";
        if (const int refused = Of(VersionState::Refused); refused > 0) {
            words += ", " + std::to_string(refused) + " refused our SNMPv3 credentials";
        }
        if (const int local = Of(VersionState::LocalError); local > 0) {
            words += ", " + std::to_string(local) + " not asked (local error)";
        }
        return words;
    }

private:
    int Of(VersionState state) const { return m_counts[static_cast<std::size_t>(state)]; }
    int Read() const {
        return Of(VersionState::Current) + Of(VersionState::OtherVersion) +
               Of(VersionState::Answered);
    }

    std::optional<std::string> m_expected;
    std::string m_expectedShown;
    InventoryReport* m_report;
    std::string m_reportPath;
    std::FILE* m_err;
    std::array<int, kVersionStateCount> m_counts{};  // by VersionState
    bool m_wholeList = true;
};

}  // namespace

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt) {
    return RunCheckCommand(options, console, interrupt, MakeNetworkServices(options.network));
}

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                    const DeviceServicesFactory& makeServices) {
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
    if (options.output == OutputMode::Json) {
        WriteSkippedLineEvents(skipped, console.out);
    }
    std::optional<InventoryReport> report;
    if (!options.reportPath.empty()) {
        report.emplace(*devices);
        // A report that cannot be kept is found out before the first device is asked.
        if (!report->Write(options.reportPath, console.err)) {
            return kExitUsage;
        }
    }
    InventoryJudge judge(options.policy.expectVersion, report ? &*report : nullptr,
                         options.reportPath, console.err);
    if (!skipped.empty()) {
        judge.NoteLostLines();
    }
    return RunReadOnlyCommand(*devices, skipped, shown, judge, options, console, interrupt,
                              makeServices);
}

}  // namespace plinvar
