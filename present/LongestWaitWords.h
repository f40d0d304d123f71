#pragma once

#include <chrono>
#include <string>

#include "run/LongestWait.h"

namespace plinvar {

// A wait in whole seconds, rounded up, as ElapsedText writes it: "12 min 58 s". A wait is
// never shown shorter than it may last.
std::string WaitText(std::chrono::milliseconds wait);

// "longest wait per device 17 min 12 s": how long a device that takes the image and never
// comes back holds its place with the run's settings; the same words in both front ends.
std::string LongestWaitText(const LongestWait& longest);

// What a device waiting after its upload may still take, to add to its words: ", up to
// 12 min 58 s left".
std::string WaitLeftText(std::chrono::milliseconds left);

}  // namespace plinvar
