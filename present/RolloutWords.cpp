/*
 * Builds the sentences about waves, the maintenance window and a halt, with the window's two times
 * going through LocalTimeText and the halt's reason coming from HaltReason.
 */
#include "present/RolloutWords.h"

#include <ctime>

#include "present/FailureWords.h"

namespace plinvar {

std::string LocalTimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    // A time that cannot be converted gives an empty string, which WindowWaitText would put into
    // its sentence as it is.
    if (::localtime_r(&seconds, &parts) == nullptr) {
        return {};
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

std::string WaveResultText(const WaveResult& wave) {
    // The noun follows the device count, not the successes: "0 of 1 device succeeded".
    return "wave " + std::to_string(wave.wave) + ": " + std::to_string(wave.succeeded) + " of " +
           std::to_string(wave.devices) + (wave.devices == 1 ? " device" : " devices") +
           " succeeded, " + std::to_string(wave.threshold) + "% needed";
}

std::string WindowWaitText(const RunWindow& window) {
    return "waiting for the maintenance window: opens " + LocalTimeText(window.opens) +
           ", closes " + LocalTimeText(window.closes);
}

std::string HaltText(const RunHalt& halt) {
    return "no further device is taken up: " + HaltReason(halt);
}

}  // namespace plinvar
