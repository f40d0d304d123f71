#include <chrono>
#include <csignal>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceInput.h"
#include "cli/DisplayWidth.h"
#include "cli/JsonLine.h"
#include "cli/ReadVersions.h"
#include "cli/RunInputs.h"
#include "platform/Interrupt.h"
#include "run/JudgeVersionAnswer.h"
#include "run/ModelRule.h"
#include "run/OutcomeReason.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// What the run would do to one device, judged as the run judges its first version read.
enum class Plan {
    WouldUpgrade,
    Current,      // --skip-current and it reports the expected version: left untouched
    Unreachable,  // no answer to the version query
    WrongModel,   // its model is none of the images': it would get nothing
};

// The plan for a device and, with images by model, the image its model chose.
struct DevicePlan {
    Plan plan = Plan::WouldUpgrade;
    ModelChoice choice;
    std::optional<std::string> expected;  // the version expected after its image
};

DevicePlan PlanFor(const VersionRead& read, const RunPolicy& policy) {
    DevicePlan planned;
    planned.expected = policy.expectVersion;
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
    } else if (policy.skipCurrent && IsAlreadyCurrent(read.version, planned.expected)) {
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
        case Plan::WrongModel:
            return "wrong_model";
    }
    return "";
}

// The plan in words; `shownVersion` and `shownModel` as they may be shown.
std::string PlanWords(const DevicePlan& planned, const std::optional<std::string>& version,
                      const std::string& shownVersion, const std::string& shownModel,
                      const RunPolicy& policy) {
    const bool byModel = !policy.imagesByModel.empty();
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
            if (byModel) {
                return "unreachable: no answer to the version query (a run would not flash it: "
                       "no model read)";
            }
            // The run does not skip a silent device: it still sends it the image.
            return "unreachable: no answer to the version query (a run would still send it "
                   "the image)";
        case Plan::WrongModel:
            if (planned.choice.result == ModelChoice::Result::SeveralMatch) {
                return "wrong model: " + shownModel +
                       " fits more than one image; would not "
                       "be flashed";
            }
            return "wrong model: reports " + shownModel + "; would not be flashed";
    }
    return {};
}

}  // namespace

int RunDryRunCommand(const CliOptions& options, const Console& console,
                     const Interrupt& interrupt) {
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
    const RunPolicy& policy = inputs->policy;
    VersionQuerySettings query = options.network.query;
    query.askModel = !policy.imagesByModel.empty();
    std::fflush(console.err);

    const bool json = options.output == OutputMode::Json;
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&started] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    };
    const int count = static_cast<int>(devices.size());
    int counts[4] = {};  // by Plan
    ReadingProgress progress(console.out,
                             options.output == OutputMode::Automatic && console.terminal, count);
    auto ready = [&](const VersionRead& read) {
        const Device& device = devices[static_cast<std::size_t>(read.row)];
        const DevicePlan planned = PlanFor(read, policy);
        const Plan plan = planned.plan;
        ++counts[static_cast<int>(plan)];
        const std::optional<std::string> shown =
            read.version ? std::optional(inputs->shown.Clean(*read.version)) : std::nullopt;
        const std::string model = inputs->shown.Clean(ReportedModelText(read.model));
        const std::string address = CleanOwnField(device.address.text);
        const std::string description = CleanOwnField(device.description);
        if (json) {
            JsonLine line;
            line.Add("event", "plan")
                .Add("t_ms", elapsedMs())
                .Add("row", read.row)
                .Add("address", address)
                .Add("description", description)
                .Add("version", shown)
                .Add("plan", PlanCode(plan));
            if (query.askModel) {
                line.Add("model", read.model.Known() ? std::optional(model) : std::nullopt)
                    .Add("image", planned.choice.result == ModelChoice::Result::Chosen
                                      ? std::optional(CleanOwnField(
                                            ImageFileName(planned.choice.image->image->path)))
                                      : std::nullopt);
            }
            std::fprintf(console.out, "%s\n", line.Text().c_str());
        } else {
            progress.Clear();
            std::fprintf(
                console.out, "%-15s %s %s\n", address.c_str(), FitToWidth(description, 30).c_str(),
                PlanWords(planned, read.version, shown.value_or(""), model, policy).c_str());
        }
        std::fflush(console.out);
    };
    ReadVersionsInListOrder(devices, policy.parallel, query, interrupt.Signal(), ready,
                            [&progress](int read) { progress.Show(read); });
    progress.Clear();

    const int wouldUpgrade = counts[static_cast<int>(Plan::WouldUpgrade)];
    const int current = counts[static_cast<int>(Plan::Current)];
    const int unreachable = counts[static_cast<int>(Plan::Unreachable)];
    const int wrongModel = counts[static_cast<int>(Plan::WrongModel)];
    const int signal = interrupt.Raised() ? interrupt.SignalNumber() : 0;
    // A list that lost lines is not a plan for every device the operator named.
    const bool complete =
        unreachable == 0 && wrongModel == 0 && !inputs->missingFromList && inputs->skipped.empty();
    const int status = signal != 0 ? 128 + signal : (complete ? 0 : 1);
    if (json) {
        JsonLine line;
        line.Add("event", "end")
            .Add("t_ms", elapsedMs())
            .Add("devices", count)
            .Add("would_upgrade", wouldUpgrade)
            .Add("current", current)
            .Add("unreachable", unreachable)
            .Add("wrong_model", wrongModel)
            .Add("interrupted", signal != 0)
            .Add("exit_status", status);
        std::fprintf(console.out, "%s\n", line.Text().c_str());
    } else {
        std::fprintf(console.out, "%d %s: %d would upgrade, %d already current, %d unreachable",
                     count, count == 1 ? "device" : "devices", wouldUpgrade, current, unreachable);
        if (wrongModel > 0) {
            std::fprintf(console.out, ", %d wrong model", wrongModel);
        }
        if (const int unread = count - wouldUpgrade - current - unreachable - wrongModel;
            unread > 0) {
            std::fprintf(console.out, ", %d not read", unread);
        }
        std::fprintf(console.out, "; dry run, nothing written%s\n",
                     signal == SIGINT ? " (interrupted)" : "");
    }
    std::fflush(console.out);
    TellSkippedLinesAtEnd(inputs->skipped, options.devicesName, console.err);
    return status;
}

}  // namespace plinvar
