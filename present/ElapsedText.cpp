/*
 * Writes a span of time in at most two units, reducing it to whole seconds before the units are
 * chosen.
 */
#include "present/ElapsedText.h"

#include <algorithm>

namespace plinvar {

namespace {

std::string SecondsText(long long seconds) {
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

}  // namespace

std::string ElapsedText(std::chrono::milliseconds elapsed) {
    // Adding half a second before dividing rounds to the nearest: 59,500 ms becomes 60 and reads
    // "1 min 0 s". A negative span reads "0 s".
    return SecondsText(std::max<long long>((elapsed.count() + 500) / 1000, 0));
}

std::string WaitedText(std::chrono::milliseconds waited) {
    return SecondsText(std::max<long long>(waited.count() / 1000, 0));
}

}  // namespace plinvar
