/*
 * Starts up to lanes - 1 extra threads, works on the calling thread too, then joins them.
 */
#include "run/RunOnThreads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace plinvar {

void RunOnThreads(int lanes, const std::function<void()>& work) {
    std::vector<std::thread> others;
    for (int lane = 1; lane < lanes; ++lane) {
        try {
            // Each thread gets its own copy of `work`, so shared state must be captured by
            // reference.
            others.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& other : others) {
        other.join();
    }
}

}  // namespace plinvar
