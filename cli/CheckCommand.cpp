/*
 * Reads the firmware version of a list's devices and reports which are current. The first overload
 * makes network services and passes them to the second, which settles the report's path and lock
 * before it loads the devices. A report is then written with no device read, and
 * RunReadOnlyCommand drives an InventoryJudge over the answers. The judge turns each answer into a
 * state that feeds its counts, the report in memory, the event and the printed words. Its Finish
 * writes the report again, now with what was read.
 */
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/ReadOnlyCommand.h"
#include "cli/RunGuards.h"
#include "cli/RunInputs.h"
#include "platform/Interrupt.h"
#include "present/FailureWords.h"
#include "present/ReadOnlyWords.h"
#include "report/RunReport.h"
#include "run/DevicePlan.h"
#include "run/NetworkDeviceServices.h"
#include "run/Outcome.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// The inventory's report: every device of the list, each not started until it is read.
class InventoryReport {
public:
    // Entries are laid down in list order, one per device, because Note finds a device by its row
    // in that list.
    InventoryReport(const std::vector<Device>& devices) {
        for (const Device& device : devices) {
            m_entries.push_back(InventoryEntry(device));
        }
    }
    void Note(const VersionRead& read, VersionState state, const std::optional<std::string>& shown,
              const std::optional<std::string>& expected) {
        // The row is used as an index without a range check, so a read must come from the same
        // device list the report was built from.
        NoteInventoryRead(m_entries[static_cast<std::size_t>(read.row)], state, read, shown,
                          expected);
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
    // The report is borrowed and may be null, which means none was asked for. When given it must
    // outlive the judge, which calls it up to Finish.
    InventoryJudge(const std::optional<std::string>& expected, InventoryReport* report,
                   const std::string& reportPath, std::FILE* err)
        : m_expected(expected), m_report(report), m_reportPath(reportPath), m_err(err) {}

    const char* EventName() const override { return "version"; }

    void Judge(const VersionRead& read, const std::optional<std::string>& shown, JsonLine& event,
               std::string& words) override {
        // The state is decided once, so the counts, report, event and words cannot disagree about
        // a device.
        const VersionState state = InventoryStateOf(read, m_expected);
        m_counts.Add(state);
        if (m_report != nullptr) {
            m_report->Note(read, state, shown, m_expected);
        }
        event.Add("which", "current").Add("version", shown).Add("state", VersionStateCode(state));
        if (state == VersionState::LocalError) {
            event.Add("error", CleanOwnField(read.localError));
        }
        if (state == VersionState::Refused) {
            event.Add("reason", SnmpRefusalReason(read.refusal));
        }
        words = InventoryWords(state, read, shown, m_expected);
    }

    // One device in a bad state or one skipped line is enough to make this false.
    bool Complete() const override {
        // An inventory of a list that lost lines is not the whole of what the operator named.
        return m_counts.AllGood() && m_wholeList;
    }
    void NoteLostLines() { m_wholeList = false; }

    // An inventory whose report is not on disk is not done.
    bool Finish() override { return m_report == nullptr || m_report->Write(m_reportPath, m_err); }

    void AddCounts(JsonLine& end) const override {
        // "unread" is a sum and overlaps two later fields: 3 unreachable and 2 refused give unread
        // 5. Local errors are outside it and have their own field.
        end.Add("read", Read())
            .Add("unread", Of(VersionState::Unreachable) + Of(VersionState::Refused))
            .Add("current", Of(VersionState::Current))
            .Add("other_version", Of(VersionState::OtherVersion))
            .Add("answered", Of(VersionState::Answered))
            .Add("unreachable", Of(VersionState::Unreachable))
            .Add("snmp_refused", Of(VersionState::Refused))
            .Add("local_error", Of(VersionState::LocalError));
    }

    std::string CountsWords() const override { return InventoryCountsWords(m_counts, m_expected); }

private:
    int Of(VersionState state) const { return m_counts.Of(state); }
    int Read() const { return m_counts.Read(); }

    std::optional<std::string> m_expected;
    InventoryReport* m_report;
    std::string m_reportPath;
    std::FILE* m_err;
    InventoryCounts m_counts;
    bool m_wholeList = true;
};

}  // namespace

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt) {
    return RunCheckCommand(options, console, interrupt, MakeNetworkServices(options.network));
}

int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                    const DeviceServicesFactory& makeServices) {
    // Checked before anything is written, since a report named like an input would replace that
    // input.
    if (!options.reportPath.empty() && ReportOverwritesAnInput(options, console.err)) {
        return kExitUsage;
    }
    // Declared at function level so that the lock lasts through both writes of the report, the one
    // before the first question and the one in Finish.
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
    // Stands before the judge because the judge keeps a pointer into it, and locals are destroyed
    // in reverse order.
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
    // Even when all loaded devices answer well, a skipped line keeps Complete false.
    if (!skipped.empty()) {
        judge.NoteLostLines();
    }
    return RunReadOnlyCommand(*devices, skipped, shown, judge, options, console, interrupt,
                              makeServices);
}

}  // namespace plinvar
