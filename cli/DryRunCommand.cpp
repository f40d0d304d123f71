/*
 * Shows what an upgrade would do to each device without writing to it. RunDryRunCommand loads the
 * inputs, prints the header and hands a PlanJudge to RunReadOnlyCommand with the devices. Judge
 * turns one version read into a plan, its JSON fields and its words, and adds the plan to
 * m_counts. Complete, AddCounts and CountsWords draw on that tally, so they hold for the whole
 * list only once every read has been judged.
 */
#include <algorithm>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/ReadOnlyCommand.h"
#include "cli/RunInputs.h"
#include "platform/Interrupt.h"
#include "present/FailureWords.h"
#include "present/ReadOnlyWords.h"
#include "run/DevicePlan.h"
#include "run/NetworkDeviceServices.h"
#include "run/Rollout.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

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
    // The same test decides whether Judge writes the model and image and whether AddCounts writes
    // wrong_model, so the device events and the closing one agree.
    bool AsksModel() const override { return !m_policy.imagesByModel.empty(); }

    void Judge(const VersionRead& read, const std::optional<std::string>& shown, JsonLine& event,
               std::string& words) override {
        // PlanFor makes the decision from the read and the policy; the rest of the method only
        // counts and words it.
        const DevicePlan planned = PlanFor(read, m_policy);
        const Plan plan = planned.plan;
        m_counts.Add(plan);
        // The model is text from the device, so it goes through the credential mask before it
        // reaches the JSON or the words.
        const std::string model = m_shownText.Clean(ReportedModelText(read.model));
        event.Add("version", shown).Add("plan", PlanCode(plan));
        if (AsksModel()) {
            event.Add("model", read.model.Known() ? std::optional(model) : std::nullopt)
                .Add("image", planned.choice.result == ModelChoice::Result::Chosen
                                  ? std::optional(CleanOwnField(ChosenImageName(planned)))
                                  : std::nullopt);
        }
        if (plan == Plan::LocalError) {
            event.Add("error", CleanOwnField(read.localError));
        }
        if (plan == Plan::Refused) {
            event.Add("reason", SnmpRefusalReason(read.refusal));
        }
        words = PlanWords(planned, read, shown.value_or(""), model, m_policy, "--skip-current");
        // Must stay between PlanWords and the wave column below: the reason needs the finished
        // words, but without "wave 3" in front of them.
        if (plan == Plan::WrongModel) {
            event.Add("reason", words);  // what it reported, as a run would say it
        }
        if (!m_waveOf.empty()) {
            // The row indexes the waves directly, so it must be below the device count given to
            // the constructor.
            const int wave = m_waveOf[static_cast<std::size_t>(read.row)];
            event.Add("wave", wave);
            // Aligned up to wave 9999.
            std::string column = "wave " + std::to_string(wave);
            // Pads to 10 characters but leaves at least one space: "wave 3" grows from 6 to 10,
            // "wave 9999" from 9 to 10, and "wave 10000" from 10 to 11, which shifts that line by
            // one.
            column.resize(std::max<std::size_t>(column.size() + 1, 10), ' ');
            words.insert(0, column);
        }
    }

    // A list that lost lines is not a plan for every device the operator named.
    bool Complete() const override { return m_counts.AllGood() && m_wholeList; }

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

    std::string CountsWords() const override { return PlanCountsWords(m_counts); }

    std::string EndNote() const override { return "; dry run, nothing written"; }

private:
    int Of(Plan plan) const { return m_counts.Of(plan); }

    // Held by reference, like the mask below, so both must outlive the judge.
    const RunPolicy& m_policy;
    const CredentialMask& m_shownText;
    bool m_wholeList;
    std::vector<int> m_waveOf;  // the wave of each row; empty without waves
    PlanCounts m_counts;
};

}  // namespace

int RunDryRunCommand(const CliOptions& options, const Console& console,
                     const Interrupt& interrupt) {
    // Differs from the overload below only in where the services come from; that one takes any
    // factory, so the command can run without the network.
    return RunDryRunCommand(options, console, interrupt, MakeNetworkServices(options.network));
}

int RunDryRunCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                     const DeviceServicesFactory& makeServices) {
    // The interrupt's signal goes along so that a slow load can be stopped; InputsNotLoadedStatus
    // then tells a stop from bad inputs.
    std::optional<RunInputs> inputs = LoadRunInputs(options, console.err, &interrupt.Signal());
    if (!inputs) {
        return InputsNotLoadedStatus(interrupt, console.err);
    }
    // Written before the empty check, so the skipped lines are on record even when there is
    // nothing to retry.
    if (options.output == OutputMode::Json) {
        WriteSkippedLineEvents(inputs->skipped, console.out);
    }
    const std::vector<Device>& devices = inputs->devices;
    if (devices.empty()) {
        return NothingToRetry(options, *inputs, console.out, console.err);
    }
    // The header goes to `err`, which keeps `out` for results and, in JSON mode, for events alone.
    std::fprintf(console.err, "%s\n", RunHeaderText(options, *inputs, devices.size()).c_str());
    TellRestartWatch(options, inputs->policy, EchoAllowedHere(), console.err);
    std::fflush(console.err);

    // The judge keeps references into `inputs`, which therefore has to live until
    // RunReadOnlyCommand returns. If the list lost lines or devices are missing from it, the third
    // argument is false and Complete stays false even when every plan is good.
    PlanJudge judge(inputs->policy, inputs->shown,
                    !inputs->missingFromList && inputs->skipped.empty(),
                    static_cast<int>(devices.size()));
    return RunReadOnlyCommand(devices, inputs->skipped, inputs->shown, judge, options, console,
                              interrupt, makeServices);
}

}  // namespace plinvar
