#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "run/MaintenanceWindow.h"
#include "run/ModelRule.h"
#include "run/Rollout.h"
#include "transfer/UploadResult.h"

namespace plinvar {

// How one run goes through its devices. The defaults are one device at a time, no limits,
// plain TFTP.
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
    // The TFTP options every upload of the run asks for; an image they cannot carry is refused
    // before any device is taken up (RefuseImage).
    TransferOptions transfer;
    // The sizes of the waves the devices are taken up in, in list order; none: one wave. A
    // wave starts once the one before has ended with at least waveSuccessPercent % of its
    // devices upgraded or already current; else the run takes up no further device.
    std::vector<WaveSize> waves;
    int waveSuccessPercent = 100;
    // Between two waves the run waits for UpgradeRun::ContinueAfterWave.
    bool pauseBetweenWaves = false;
    // Once more than this share of the devices taken up have failed, no further one is.
    std::optional<int> maxFailurePercent;
    // Devices are taken up only inside it, and only when their longest turn ends in it. A run
    // started before it opens waits for it, unless waitForWindow is false.
    std::optional<RunWindow> window;
    bool waitForWindow = true;
    // The images by the models they are for. Set: each device's model is read with its first
    // version query, and a device gets the image of its model or nothing at all (wrong
    // model); the run's own image is not sent. Empty: no model is asked or checked.
    std::vector<ImageForModel> imagesByModel;

    friend bool operator==(const RunPolicy&, const RunPolicy&) = default;
};

}  // namespace plinvar
