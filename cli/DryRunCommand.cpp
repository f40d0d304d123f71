#include <algorithm>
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
#include "run/Rollout.h"
#include "text/SafeText.h"

namespace plinvar {

namespace {

// What the run would do to one device, judged as the run judges its first version read.
enum class Plan {
    WouldUpgrade,
    Current,      // --skip-current and it reports the expected version: left untouched
    Unreachable,  // no answer to the version query
};

Plan PlanFor(const std::optional<std::string>& version, const RunPolicy& policy) {
    if (!version) {
        return Plan::Unreachable;
    }
    if (policy.skipCurrent && IsAlreadyCurrent(version, policy.expectVersion)) {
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
    }
    return "";
}

// The plan in words; `shownVersion` is the version as it may be shown.
std::string PlanWords(Plan plan, const std::optional<std::string>& version,
                      const std::string& shownVersion, const RunPolicy& policy) {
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
    std::fprintf(console.err, "%s\n",
                 RunHeaderText(options, *inputs->image, devices.size()).c_str());
    std::fflush(console.err);

    const bool json = options.output == OutputMode::Json;
    const auto started = std::chrono::steady_clock::now();
    auto elapsedMs = [&started] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - started)
                                             .count());
    };
    const int count = static_cast<int>(devices.size());
    // The wave each device would be in; none without waves.
    const std::vector<int> waveOf =
        options.policy.waves.empty() ? std::vector<int>{} : WaveOfEach(options.policy.waves, count);
    int counts[3] = {};  // by Plan
    ReadingProgress progress(console.out,
                             options.output == OutputMode::Automatic && console.terminal, count);
    auto ready = [&](const VersionRead& read) {
        const Device& device = devices[static_cast<std::size_t>(read.row)];
        const Plan plan = PlanFor(read.version, options.policy);
        ++counts[static_cast<int>(plan)];
        const std::optional<std::string> shown =
            read.version ? std::optional(inputs->shown.Clean(*read.version)) : std::nullopt;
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
            if (!waveOf.empty()) {
                line.Add("wave", waveOf[static_cast<std::size_t>(read.row)]);
            }
            std::fprintf(console.out, "%s\n", line.Text().c_str());
        } else {
            progress.Clear();
            std::string wave;
            if (!waveOf.empty()) {
                // Aligned up to wave 9999.
                wave = "wave " + std::to_string(waveOf[static_cast<std::size_t>(read.row)]);
                wave.resize(std::max<std::size_t>(wave.size() + 1, 10), ' ');
            }
            std::fprintf(console.out, "%-15s %s %s%s\n", address.c_str(),
                         FitToWidth(description, 30).c_str(), wave.c_str(),
                         PlanWords(plan, read.version, shown.value_or(""), options.policy).c_str());
        }
        std::fflush(console.out);
    };
    ReadVersionsInListOrder(devices, options.policy.parallel, options.network.query,
                            interrupt.Signal(), ready,
                            [&progress](int read) { progress.Show(read); });
    progress.Clear();

    const int wouldUpgrade = counts[static_cast<int>(Plan::WouldUpgrade)];
    const int current = counts[static_cast<int>(Plan::Current)];
    const int unreachable = counts[static_cast<int>(Plan::Unreachable)];
    const int signal = interrupt.Raised() ? interrupt.SignalNumber() : 0;
    // A list that lost lines is not a plan for every device the operator named.
    const bool complete = unreachable == 0 && !inputs->missingFromList && inputs->skipped.empty();
    const int status = signal != 0 ? 128 + signal : (complete ? 0 : 1);
    if (json) {
        JsonLine line;
        line.Add("event", "end")
            .Add("t_ms", elapsedMs())
            .Add("devices", count)
            .Add("would_upgrade", wouldUpgrade)
            .Add("current", current)
            .Add("unreachable", unreachable)
            .Add("interrupted", signal != 0)
            .Add("exit_status", status);
        std::fprintf(console.out, "%s\n", line.Text().c_str());
    } else {
        std::fprintf(console.out, "%d %s: %d would upgrade, %d already current, %d unreachable",
                     count, count == 1 ? "device" : "devices", wouldUpgrade, current, unreachable);
        if (const int unread = count - wouldUpgrade - current - unreachable; unread > 0) {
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
