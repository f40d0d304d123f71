#pragma once

#include <sys/types.h>

namespace plinvar {

enum class ParentWatch {
    Watching,     // the kernel sends the signal when the parent ends
    AlreadyGone,  // the parent that started this process has ended already
    Unsupported,  // this system cannot watch a parent
};

// Asks the kernel to send `signal` to this process as soon as its parent ends (a job runner or
// a controller that is killed leaves no one to stop the program otherwise), then checks that
// the parent is still `startedBy`, the one read first thing at start-up: a parent that ended
// before the request sends nothing, and this process has been handed to another already.
// Linux watches the thread that started the process: a parent that starts programs from a
// thread it later ends counts as gone.
ParentWatch SignalWhenParentEnds(int signal, pid_t startedBy);

}  // namespace plinvar
