/*
 * Words waits in whole seconds; the longer texts are built on WaitText, so they round alike.
 */
#include "present/LongestWaitWords.h"

#include "present/ElapsedText.h"

namespace plinvar {

std::string WaitText(std::chrono::milliseconds wait) {
    // Rounding up first leaves ElapsedText nothing to round down: 1,200 ms reads "2 s", not "1 s".
    return ElapsedText(std::chrono::ceil<std::chrono::seconds>(wait));
}

std::string LongestWaitText(const LongestWait& longest) {
    return "longest wait per device " + WaitText(longest.Total());
}

std::string WaitLeftText(std::chrono::milliseconds left) {
    return ", up to " + WaitText(left) + " left";
}

}  // namespace plinvar
