/*
 * The signal outranks `allDone`: SIGINT (2) gives 130 even after full success.
 */
#include "run/ExitStatus.h"

namespace plinvar {

int ExitStatusFor(int interruptSignal, bool allDone) {
    if (interruptSignal != 0) {
        return 128 + interruptSignal;
    }
    return allDone ? 0 : 1;
}

}  // namespace plinvar
