#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "run/ModelRule.h"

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
    // Only these addresses are taken up (a retry); none: every row.
    std::optional<std::unordered_set<std::string>> onlyAddresses;
    // The images by the models they are for. Set: each device's model is read with its first
    // version query, and a device gets the image of its model or nothing at all (wrong
    // model); the run's own image is not sent. Empty: no model is asked or checked.
    std::vector<ImageForModel> imagesByModel;

    friend bool operator==(const RunPolicy&, const RunPolicy&) = default;
};

}  // namespace plinvar
