#pragma once

#include <chrono>

namespace plinvar {

// The run's own waits. Tests shorten nothing here: they run these in virtual time.
struct RunTiming {
    int echoAttempts = 180;
    std::chrono::milliseconds echoPause{1000};  // after each echo attempt of the restart watch
    int fixedRestartPauses = 180;               // when the echo probe is not available
    std::chrono::milliseconds fixedRestartPause{1000};
    int responseQueries = 20;
    std::chrono::milliseconds responsePause{2000};  // after each query of the response wait
};

}  // namespace plinvar
