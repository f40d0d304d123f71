#pragma once

#include <chrono>
#include <string>

namespace plinvar {

// How long something took, to the nearest second: "42 s", "3 min 5 s", "2 h 7 min".
std::string ElapsedText(std::chrono::milliseconds elapsed);

// How long a wait has lasted, in whole seconds passed as a stopwatch counts them, in the same
// form: 1.9 s reads "1 s".
std::string WaitedText(std::chrono::milliseconds waited);

}  // namespace plinvar
