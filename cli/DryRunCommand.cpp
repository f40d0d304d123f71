#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/ReadOnlyCommand.h"
#include "cli/RunInputs.h"
#include "platform/Interrupt.h"
#include "present/FailureWords.h"
#include "run/JudgeVersionAnswer.h"
#include "run/NetworkDeviceServices.h"
#include "run/Rollout.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// What the run would do to one device, judged as the run judges its first version read.
enum class Plan {
    WouldUpgrade,
    Current,      // --skip-current and it reports the expected version: left untouched
    Unreachable,  // no answer to the version query
    Refused,      // an SNMPv3 agent refused our credentials: a run fails it before any upload
    LocalError,   // this machine could not ask it: nothing is known of the device
};
constexpr std::size_t kPlanCount = static_cast<std::size_t>(Plan::LocalError) + 1;

Plan PlanFor(const VersionRead& read, const RunPolicy& policy) {
    const std::optional<std::string>& version = read.version;
    if (!read.localError.empty()) {
        return Plan::LocalError;
    }
    if (read.refusal != SnmpRefusal::None) {
        return Plan::Refused;
    }
    if (!version) {
        return Plan::Unreachable;
    }
    if (SkipsAsCurrent(version, policy)) {
        return Plan::Current;
    }
    return Plan::WouldUpgrade;
}

// The stable names of the JSON `plan` event.
const char* PlanCode(Plan plan) {
    switch (plan) {
        case Plan::WouldUpgrade:
            return "would_upgrade";
        case Plan::Current:
            return "current";
        case Plan::Unreachable:
            return "unreachable";
        case Plan::Refused:
            return "snmp_refused";
        case Plan::LocalError:
            return "local_error";
    }
    return "";
}

// The plan in words; `shownVersion` is the version as it may be shown.
std::string PlanWords(Plan plan, const VersionRead& read, const std::string& shownVersion,
                      const RunPolicy& policy) {
    const std::optional<std::string>& version = read.version;
    switch (plan) {
        case Plan::WouldUpgrade:
            // A run writes a device that already reports the expected version unless told not
            // to: the plan says so rather than hide the write.
            if (IsAlreadyCurrent(version, policy.expectVersion)) {
                return "would upgrade, reports " + shownVersion +
                       " (the expected version; --skip-current would leave it)";
            }
            return "would upgrade, reports " + shownVersion;
        case Plan::Current:
            return "already current, reports " + shownVersion;
        case Plan::Unreachable:
            // The run does not skip a silent device: it still sends it the image.
            return "unreachable: no answer to the version query (a run would still send it "
                   "the image)";
        case Plan::Refused:
            return "would fail, nothing sent: " + SnmpRefusalReason(read.refusal);
        case Plan::LocalError:
            return "not asked: " + LocalErrorReason(CleanOwnField(read.localError));
    }
    return {};
}

// Judges each answer as the run would and counts the plans.
class PlanJudge final : public ReadOnlyJudge {
public:
    // `deviceCount`: how many devices the list holds, to place each in its wave.
    PlanJudge(const RunPolicy& policy, bool wholeList, int deviceCount)
        : m_policy(policy),
          m_wholeList(wholeList),
          m_waveOf(policy.waves.empty() ? std::vector<int>{}
                                        : WaveOfEach(policy.waves, deviceCount)) {}

    const char* EventName() const override { return "plan"; }

    void Judge(const VersionRead& read, const std::optional<std::string>& shown, JsonLine& event,
               std::string& words) override {
        const Plan plan = PlanFor(read, m_policy);
        ++m_counts[static_cast<std::size_t>(plan)];
        event.Add("version", shown).Add("plan", PlanCode(plan));
        if (plan == Plan::LocalError) {
            event.Add("error", CleanOwnField(read.localError));
        }
        if (plan == Plan::Refused) {
            event.Add("reason", SnmpRefusalReason(read.refusal));
        }
        words = PlanWords(plan, read, shown.value_or(""), m_policy);
        if (!m_waveOf.empty()) {
            const int wave = m_waveOf[static_cast<std::size_t>(read.row)];
            event.Add("wave", wave);
            // Aligned up to wave 9999.
            std::string column = "wave " + std::to_string(wave);
            column.resize(std::max<std::size_t>(column.size() + 1, 10), ' ');
            words.insert(0, column);
        }
    }

    // A list that lost lines is not a plan for every device the operator named.
    bool Complete() const override {
        return Of(Plan::Unreachable) == 0 && Of(Plan::Refused) == 0 && Of(Plan::LocalError) == 0 &&
               m_wholeList;
    }

    void AddCounts(JsonLine& end) const override {
        end.Add("would_upgrade", Of(Plan::WouldUpgrade))
            .Add("current", Of(Plan::Current))
            .Add("unreachable", Of(Plan::Unreachable))
            .Add("snmp_refused", Of(Plan::Refused))
            .Add("local_error", Of(Plan::LocalError));
    }

    std::string CountsWords() const override {
        std::string words = std::to_string(Of(Plan::WouldUpgrade)) + " would upgrade, " +
                            std::to_string(Of(Plan::Current)) + " already current, " +
                            std::to_string(Of(Plan::Unreachable)) + " unreachable";
        if (const int refused = Of(Plan::Refused); refused > 0) {
            words += ", " + std::to_string(refused) + " refused our SNMPv3 credentials";
        }
        if (const int local = Of(Plan::LocalError); local > 0) {
            words += ", " + std::to_string(local) + " not asked (local error)";
        }
        return words;
    }

    std::string EndNote() const override { return "; dry run, nothing written"; }

private:
    int Of(Plan plan) const { return m_counts[static_cast<std::size_t>(plan)]; }

    const RunPolicy& m_policy;
    bool m_wholeList;
    std::vector<int> m_waveOf;               // the wave of each row; empty without waves
    std::array<int, kPlanCount> m_counts{};  // by Plan
};

}  // namespace

int RunDryRunCommand(const CliOptions& options, const Console& console,
                     const Interrupt& interrupt) {
    return RunDryRunCommand(options, console, interrupt, MakeNetworkServices(options.network));
}

int RunDryRunCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                     const DeviceServicesFactory& makeServices) {
    std::optional<RunInputs> inputs = LoadRunInputs(options, console.err, &interrupt.Signal());
    if (!inputs) {
        return InputsNotLoadedStatus(interrupt, console.err);
    }
    WarnWithoutEcho(options, console.err);
    if (options.output == OutputMode::Json) {
        WriteSkippedLineEvents(inputs->skipped, console.out);
    }
    const std::vector<Device>& devices = inputs->devices;
    if (devices.empty()) {
        return NothingToRetry(options, *inputs, console.out, console.err);
    }
    std::fprintf(console.err, "%s\n",
                 RunHeaderText(options, *inputs->image, devices.size()).c_str());
    std::fflush(console.err);

    PlanJudge judge(options.policy, !inputs->missingFromList && inputs->skipped.empty(),
                    static_cast<int>(devices.size()));
    return RunReadOnlyCommand(devices, inputs->skipped, inputs->shown, judge, options, console,
                              interrupt, makeServices);
}

}  // namespace plinvar
