/*
 * Gives each device turn its own stop signal and lets one watcher thread expire the turns in
 * opening order, reporting each expiry through a callback. `RaiseAll` ends the watch for good, and
 * a turn opened afterwards starts with its signal raised and is never listed.
 */
#include "run/DeviceTurns.h"

#include <algorithm>

namespace plinvar {

DeviceTurns::DeviceTurns(std::optional<std::chrono::milliseconds> limit,
                         std::function<void()> onTimeLimit)
    : m_limit(limit), m_onTimeLimit(std::move(onTimeLimit)) {
    if (m_limit) {
        m_watcher = std::thread([this] { Watch(); });
    }
}

DeviceTurns::~DeviceTurns() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_watcher.joinable()) {
        m_watcher.join();
    }
}

std::shared_ptr<DeviceTurn> DeviceTurns::Open() {
    auto turn = std::make_shared<DeviceTurn>();
    {
        std::lock_guard lock(m_mutex);
        if (m_raised) {
            turn->signal.Raise();
            return turn;
        }
        if (m_limit) {
            // Read under the mutex, so list order and deadline order agree.
            turn->deadline = std::chrono::steady_clock::now() + *m_limit;
        }
        m_open.push_back(turn);
    }
    m_changed.notify_all();
    return turn;
}

void DeviceTurns::Close(const std::shared_ptr<DeviceTurn>& turn) {
    std::lock_guard lock(m_mutex);
    // Finds nothing when the watcher or `RaiseAll` has already removed the turn. The watcher is
    // not woken: at the old deadline it simply looks at the front again.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), turn), m_open.end());
}

void DeviceTurns::RaiseAll() {
    std::vector<std::shared_ptr<DeviceTurn>> open;
    {
        std::lock_guard lock(m_mutex);
        m_raised = true;
        open.swap(m_open);
    }
    m_changed.notify_all();
    for (const auto& turn : open) {
        turn->signal.Raise();
    }
}

void DeviceTurns::Watch() {
    std::unique_lock lock(m_mutex);
    while (!m_closing && !m_raised) {
        if (m_open.empty()) {
            m_changed.wait(lock);
            continue;
        }
        // A shared copy, because `Close` may drop the turn from the list while the wait below has
        // the mutex released.
        const std::shared_ptr<DeviceTurn> first = m_open.front();
        if (std::chrono::steady_clock::now() < first->deadline) {
            m_changed.wait_until(lock, first->deadline);
            continue;
        }
        m_open.erase(m_open.begin());
        first->timedOut = true;
        first->signal.Raise();
        if (m_onTimeLimit) {
            // Unlocked so the callback may call this object's methods without deadlock. It must
            // not destroy the object, whose destructor would join the thread running the callback.
            lock.unlock();
            m_onTimeLimit();
            lock.lock();
        }
    }
}

}  // namespace plinvar
