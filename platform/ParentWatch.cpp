#include "platform/ParentWatch.h"

#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace plinvar {

ParentWatch SignalWhenParentEnds(int signal, pid_t startedBy) {
#if defined(__linux__)
    if (::prctl(PR_SET_PDEATHSIG, signal) != 0) {
        return ParentWatch::Unsupported;
    }
    // Asked first, checked after: a parent that ends between the two is seen either way.
    return ::getppid() == startedBy ? ParentWatch::Watching : ParentWatch::AlreadyGone;
#else
    (void)signal;
    return ::getppid() == startedBy ? ParentWatch::Unsupported : ParentWatch::AlreadyGone;
#endif
}

}  // namespace plinvar
