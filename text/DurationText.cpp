/*
 * Tries the units from largest to smallest and takes the first that divides the count exactly:
 * 90,000 ms fails hours and minutes and becomes "90s".
 */
#include "text/DurationText.h"

namespace plinvar {

std::string DurationText(std::chrono::milliseconds duration) {
    struct Unit {
        long long milliseconds;
        const char* suffix;
    };
    static constexpr Unit kUnits[] = {{3'600'000, "h"}, {60'000, "m"}, {1000, "s"}};
    const long long milliseconds = duration.count();
    // Zero divides by every unit, so the loop would answer "0h".
    if (milliseconds == 0) {
        return "0s";
    }
    for (const Unit& unit : kUnits) {
        if (milliseconds % unit.milliseconds == 0) {
            return std::to_string(milliseconds / unit.milliseconds) + unit.suffix;
        }
    }
    return std::to_string(milliseconds) + "ms";
}

}  // namespace plinvar
