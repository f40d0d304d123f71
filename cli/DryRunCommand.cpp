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
#include "run/ModelRule.h"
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
    WrongModel,   // its model is none of the images': it would get nothing
};
constexpr std::size_t kPlanCount = static_cast<std::size_t>(Plan::WrongModel) + 1;

// The plan for a device and, with images by model, the image its model chose.
struct DevicePlan {
    Plan plan = Plan::WouldUpgrade;
    ModelChoice choice;
    std::optional<std::string> expected;  // the version expected after its image
};

DevicePlan PlanFor(const VersionRead& read, const RunPolicy& policy) {
    DevicePlan planned;
    planned.expected = policy.expectVersion;
    if (!read.localError.empty()) {
        planned.plan = Plan::LocalError;
        return planned;
    }
    if (read.refusal != SnmpRefusal::None) {
        planned.plan = Plan::Refused;
        return planned;
    }
    if (!policy.imagesByModel.empty()) {
        planned.choice = ChooseImageForModel(policy.imagesByModel, read.model);
        const bool chosen = planned.choice.result == ModelChoice::Result::Chosen;
        if (chosen && planned.choice.image->expectVersion) {
            planned.expected = planned.choice.image->expectVersion;
        }
        // A device that does not answer gives no model either: the run would not flash it.
        if (!chosen && read.version) {
            planned.plan = Plan::WrongModel;
            return planned;
        }
    }
    if (!read.version) {
        planned.plan = Plan::Unreachable;
    } else if (SkipsAsCurrent(read.version, planned.expected, policy)) {
        planned.plan = Plan::Current;
    }
    return planned;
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
        case Plan::WrongModel:
            return "wrong_model";
    }
    return "";
}

// The plan in words; `shownVersion` and `shownModel` as they may be shown.
std::string PlanWords(const DevicePlan& planned, const VersionRead& read,
                      const std::string& shownVersion, const std::string& shownModel,
                      const RunPolicy& policy) {
    const std::optional<std::string>& version = read.version;
    const std::string image =
        planned.choice.result == ModelChoice::Result::Chosen
            ? " with " + CleanOwnField(ImageFileName(planned.choice.image->image->path))
            : std::string();
    switch (planned.plan) {
        case Plan::WouldUpgrade:
            // A run writes a device that already reports the expected version unless told not
            // to: the plan says so rather than hide the write.
            if (IsAlreadyCurrent(version, planned.expected)) {
                return "would upgrade" + image + ", reports " + shownVersion +
                       " (the expected version; --skip-current would leave it)";
            }
            return "would upgrade" + image + ", reports " + shownVersion;
        case Plan::Current:
            return "already current, reports " + shownVersion;
        case Plan::Unreachable:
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
            return "not asked: " + LocalErrorReason(CleanOwnField(read.localError));
        case Plan::WrongModel:
            if (planned.choice.result == ModelChoice::Result::SeveralMatch) {
                return "wrong model: " + shownModel +
                       " fits more than one image; would not be flashed";
            }
            return "wrong model: reports " + shownModel + "; would not be flashed";
    }
    return {};
}

// Judges each answer as the run would and counts the plans.
class PlanJudge final : public ReadOnlyJudge {
public:
    // `shownText`: how texts from devices are shown; `deviceCount`: how many devices the list
    // holds, to place each in its wave.
    PlanJudge(const RunPolicy& policy, const CredentialMask& shownText, bool wholeList,
              int deviceCount)
        : m_policy(policy),
          m_shownText(shownText),
          m_wholeList(wholeList),
          m_waveOf(policy.waves.empty() ? std::vector<int>{}
                                        : WaveOfEach(policy.waves, deviceCount)) {}

    const char* EventName() const override { return "plan"; }
    bool AsksModel() const override { return !m_policy.imagesByModel.empty(); }

    void Judge(const VersionRead& read, const std::optional<std::string>& shown, JsonLine& event,
               std::string& words) override {
        const DevicePlan planned = PlanFor(read, m_policy);
        const Plan plan = planned.plan;
        ++m_counts[static_cast<std::size_t>(plan)];
        const std::string model = m_shownText.Clean(ReportedModelText(read.model));
        event.Add("version", shown).Add("plan", PlanCode(plan));
        if (AsksModel()) {
            event.Add("model", read.model.Known() ? std::optional(model) : std::nullopt)
                .Add("image", planned.choice.result == ModelChoice::Result::Chosen
                                  ? std::optional(CleanOwnField(
                                        ImageFileName(planned.choice.image->image->path)))
                                  : std::nullopt);
        }
        if (plan == Plan::LocalError) {
            event.Add("error", CleanOwnField(read.localError));
        }
        if (plan == Plan::Refused) {
            event.Add("reason", SnmpRefusalReason(read.refusal));
        }
        words = PlanWords(planned, read, shown.value_or(""), model, m_policy);
        if (plan == Plan::WrongModel) {
            event.Add("reason", words);  // what it reported, as a run would say it
        }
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
               Of(Plan::WrongModel) == 0 && m_wholeList;
    }

    void AddCounts(JsonLine& end) const override {
        end.Add("would_upgrade", Of(Plan::WouldUpgrade))
            .Add("current", Of(Plan::Current))
            .Add("unreachable", Of(Plan::Unreachable))
            .Add("snmp_refused", Of(Plan::Refused))
            .Add("local_error", Of(Plan::LocalError));
        if (AsksModel()) {
            end.Add("wrong_model", Of(Plan::WrongModel));
        }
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
        if (const int wrong = Of(Plan::WrongModel); wrong > 0) {
            words += ", " + std::to_string(wrong) + " wrong model";
        }
        return words;
    }

    std::string EndNote() const override { return "; dry run, nothing written"; }

private:
    int Of(Plan plan) const { return m_counts[static_cast<std::size_t>(plan)]; }

    const RunPolicy& m_policy;
    const CredentialMask& m_shownText;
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
    std::fprintf(console.err, "%s\n", RunHeaderText(options, *inputs, devices.size()).c_str());
    std::fflush(console.err);

    PlanJudge judge(inputs->policy, inputs->shown,
                    !inputs->missingFromList && inputs->skipped.empty(),
                    static_cast<int>(devices.size()));
    return RunReadOnlyCommand(devices, inputs->skipped, inputs->shown, judge, options, console,
                              interrupt, makeServices);
}

}  // namespace plinvar
