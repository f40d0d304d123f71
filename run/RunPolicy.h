#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace plinvar {

// How one run goes through its devices. The defaults are one device at a time, no limits.
struct RunPolicy {
    static constexpr int kMostInFlight = 256;
    // The longest time limit a device's turn can be given.
    static constexpr std::chrono::hours kLongestDeviceTimeout{24};
    // The highest failure cap: a fleet larger than any one campaign.
    static constexpr int kMostFailuresCap = 1'000'000;

    int parallel = 1;  // devices in flight at once, 1 to kMostInFlight
    // A device's turn that runs longer ends failed; none: the protocol's own bounds apply.
    std::optional<std::chrono::milliseconds> deviceTimeout;
    // After this many devices ended without success, no further device is taken up.
    std::optional<int> maxFailures;
    // A device counts as upgraded only when it reports this version after the upload.
    std::optional<std::string> expectVersion;
    // With expectVersion: a device that already reports it is left untouched.
    bool skipCurrent = false;

    friend bool operator==(const RunPolicy&, const RunPolicy&) = default;
};

}  // namespace plinvar
