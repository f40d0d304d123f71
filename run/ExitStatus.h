#pragma once

namespace plinvar {

// The exit status of a run, a dry run or an inventory: 128 + the signal that cut it short,
// as a shell reports a command a signal ended; else 0 when it did all it was asked, 1 when not.
int ExitStatusFor(int interruptSignal, bool allDone);

}  // namespace plinvar
