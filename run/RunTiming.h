#pragma once

#include <chrono>

namespace plinvar {

// The run's own waits, the protocol's by default. Unit tests run them in virtual time; tests
// against simulated devices shorten them (plinvar-cli's --lab- options), never a real run.
struct RunTiming {
    int echoAttempts = 180;
    std::chrono::milliseconds echoPause{1000};  // after each echo attempt of the restart watch
    int fixedRestartPauses = 180;               // when the echo probe is not available
    std::chrono::milliseconds fixedRestartPause{1000};
    int responseQueries = 20;
    std::chrono::milliseconds responsePause{2000};  // after each query of the response wait
    // The restart watch lasts no longer than its echo attempts could: each unanswered one
    // takes its 1 s and its pause. The version queries made during it count against this.
    std::chrono::milliseconds restartWatchLimit{360'000};
    // During the restart watch the device's version is asked this often as well: a device
    // that restarts between two echo attempts, unnoticed, proves its new firmware this way.
    std::chrono::milliseconds restartQueryInterval{3000};
    // While a device is waited for, front ends are told this often that it still is.
    std::chrono::milliseconds waitingInterval{10'000};
};

}  // namespace plinvar
