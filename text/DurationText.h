#pragma once

#include <chrono>
#include <string>

namespace plinvar {

// A duration as the options take it, in the largest unit that holds it whole: "90s", "10m",
// "2h", "1500ms"; "0s" for none. The options' ranges, the run's settings and a time limit's
// reason all say a duration this one way.
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace plinvar
