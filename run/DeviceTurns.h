#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/StopSignal.h"

namespace plinvar {

// One device's turn in a run: the stop signal its waits honour, raised when the run stops or
// when the turn passes its time limit.
struct DeviceTurn {
    StopSignal signal;
    std::atomic<bool> timedOut{false};
    std::chrono::steady_clock::time_point deadline{};
};

// The stop signals of the devices in flight. Every device's turn waits on a signal of its
// own, raised when the run stops or when the turn passes the run's time limit, so a limit
// ends one device's waits and leaves the others running. One watcher thread keeps the limits.
class DeviceTurns {
public:
    // `onTimeLimit` is called, with no lock held, each time a turn's limit raises its signal.
    DeviceTurns(std::optional<std::chrono::milliseconds> limit,
                std::function<void()> onTimeLimit = {});
    ~DeviceTurns();
    DeviceTurns(const DeviceTurns&) = delete;
    DeviceTurns& operator=(const DeviceTurns&) = delete;

    // A fresh signal for a device's turn; already raised when the run has stopped.
    std::shared_ptr<DeviceTurn> Open();
    // The turn is over: its limit no longer applies.
    void Close(const std::shared_ptr<DeviceTurn>& turn);
    // The run stops: raises every open turn's signal, and every later one's at once.
    void RaiseAll();

private:
    void Watch();

    const std::optional<std::chrono::milliseconds> m_limit;
    const std::function<void()> m_onTimeLimit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Open turns in the order they were opened, which is the order of their deadlines.
    std::vector<std::shared_ptr<DeviceTurn>> m_open;  // guarded by m_mutex
    bool m_raised = false;                            // guarded by m_mutex
    bool m_closing = false;                           // guarded by m_mutex
    std::thread m_watcher;
};

}  // namespace plinvar
