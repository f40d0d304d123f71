/*
 * Keeps a stop signal for each open turn and raises it when the run stops or the turn's time runs
 * out. Turns share one limit, so the list's front is the next to expire, and one watcher thread
 * sleeps until that deadline. Without a limit no thread starts.
 */
#include "run/DeviceStops.h"

#include <algorithm>

namespace plinvar {

DeviceStops::DeviceStops(std::optional<std::chrono::milliseconds> limit) : m_limit(limit) {
    if (m_limit) {
        m_watcher = std::thread([this] { Watch(); });
    }
}

DeviceStops::~DeviceStops() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so the watcher cannot miss it between its check and its wait; the
        // lock ends before the join, as the watcher needs it to leave.
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
}

std::shared_ptr<DeviceStops::Turn> DeviceStops::Open() {
    auto turn = std::make_shared<Turn>();
    {
        std::lock_guard lock(m_mutex);
        if (m_raised) {
            turn->signal.Raise();
            return turn;
        }
        if (m_limit) {
            turn->deadline = std::chrono::steady_clock::now() + *m_limit;
        }
        m_open.push_back(turn);
    }
    m_changed.notify_all();
    return turn;
}

void DeviceStops::Close(const std::shared_ptr<Turn>& turn) {
    std::lock_guard lock(m_mutex);
    m_open.erase(std::remove(m_open.begin(), m_open.end(), turn), m_open.end());
}

void DeviceStops::RaiseAll() {
    std::vector<std::shared_ptr<Turn>> open;
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        // Emptied under the lock, so the signals can be raised without holding it.
        open.swap(m_open);
    }
    m_changed.notify_all();
    for (const auto& turn : open) {
        turn->signal.Raise();
    }
}

void DeviceStops::Watch() {
    std::unique_lock lock(m_mutex);
    while (!m_closing && !m_raised) {
        if (m_open.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const std::shared_ptr<Turn> first = m_open.front();
        if (std::chrono::steady_clock::now() < first->deadline) {
            m_changed.wait_until(lock, first->deadline);
            continue;
        }
        m_open.erase(m_open.begin());
        // Set before the signal, so a woken waiter can tell a timeout from a stop.
        first->timedOut = true;
        first->signal.Raise();
    }
}

}  // namespace plinvar
