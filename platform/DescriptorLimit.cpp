/*
 * Lifts the soft descriptor limit when it is short of what the caller wants; an answer of 0 means
 * the limits could not be read.
 */
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

namespace plinvar {

std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted &&
        limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // `limit` changes only on success, so a refused raise still returns the limit in force.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : limit.rlim_cur;
}

}  // namespace plinvar
