#include "app/RunSummary.h"

#include <array>

namespace plinvar {

namespace {

// The status line's kinds of result, in the order it lists them.
enum Kind {
    kUpgraded,
    kAlreadyCurrent,
    kUnchanged,
    kNotVerified,
    kStoppedAfterUpload,
    kFailed,
    kStopped,
    kNotStarted,
    kKindCount
};

constexpr std::array<const char*, kKindCount> kKindWords = {
    "upgraded", "already current", "unchanged",  "not verified", "stopped after upload",
    "failed",   "stopped",         "not started"};

Kind KindOf(const DeviceTally& device) {
    if (!device.verdict) {
        return device.started ? kStopped : kNotStarted;
    }
    switch (*device.verdict) {
        case Verdict::Upgraded:
            return kUpgraded;
        case Verdict::AlreadyCurrent:
            return kAlreadyCurrent;
        case Verdict::Unchanged:
            return kUnchanged;
        case Verdict::NotVerified:
            return kNotVerified;
        case Verdict::InterruptedAfterUpload:
            return kStoppedAfterUpload;
        case Verdict::Failed:
            break;
    }
    return kFailed;
}

std::string Devices(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " device" : " devices");
}

}  // namespace

std::string RunProgressLine(int taken, int total) {
    return "Upgrading device " + std::to_string(taken) + " of " + std::to_string(total) + " ...";
}

std::string RunSummaryLine(const std::vector<DeviceTally>& devices,
                           std::chrono::milliseconds elapsed, bool stopped) {
    std::array<int, kKindCount> counts{};
    for (const DeviceTally& device : devices) {
        ++counts[KindOf(device)];
    }
    std::string line =
        Devices(devices.size()) + (stopped ? ", stopped after " : " in ") + ElapsedText(elapsed);
    const char* separator = ": ";
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (counts[kind] > 0) {
            line += separator + std::to_string(counts[kind]) + " " + kKindWords[kind];
            separator = ", ";
        }
    }
    return line;
}

std::string ElapsedText(std::chrono::milliseconds elapsed) {
    const long long seconds = (elapsed.count() + 500) / 1000;
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace plinvar
