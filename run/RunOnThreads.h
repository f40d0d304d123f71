#pragma once

#include <functional>

namespace plinvar {

// Runs `work` on `lanes` threads at once, the calling thread among them, and returns once
// every one has returned. When the system gives no more threads, fewer lanes run: work that
// takes its items from a shared queue still gets through all of them.
void RunOnThreads(int lanes, const std::function<void()>& work);

}  // namespace plinvar
