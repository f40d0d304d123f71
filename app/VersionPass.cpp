/*
 * Reads device versions on a background thread and holds the answers until another thread collects
 * them. Start launches a thread that queues each answer under the mutex and then calls notify;
 * Take empties that queue. Stop raises the pass's signal and joins, which Start and the destructor
 * also rely on.
 */
#include "app/VersionPass.h"

#include <utility>

namespace plinvar {

VersionPass::~VersionPass() {
    Stop();
}

void VersionPass::Start(std::vector<Device> devices, int lanes, DeviceServicesFactory makeServices,
                        bool askModel, std::function<void()> notify) {
    // An earlier thread must be joined first: it uses the members replaced below, and assigning
    // over a joinable std::thread terminates the program.
    Stop();
    m_devices = std::move(devices);
    m_makeServices = std::move(makeServices);
    m_stop = std::make_unique<StopSignal>();
    {
        std::lock_guard lock(m_mutex);
        m_waiting.clear();
        m_reading = true;
    }
    m_thread = std::thread([this, lanes, askModel, notify = std::move(notify)] {
        ReadVersionsInListOrder(m_devices, lanes, m_makeServices, askModel, *m_stop,
                                [&](const VersionRead& read) {
                                    {
                                        std::lock_guard lock(m_mutex);
                                        m_waiting.push_back(read);
                                    }
                                    notify();
                                });
        {
            std::lock_guard lock(m_mutex);
            m_reading = false;
        }
        // Called with the mutex released, so notify may itself call Take or IsReading without
        // deadlock.
        notify();
    });
}

void VersionPass::Stop() {
    if (m_stop) {
        m_stop->Raise();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool VersionPass::IsReading() const {
    std::lock_guard lock(m_mutex);
    return m_reading;
}

std::vector<VersionRead> VersionPass::Take() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_waiting, {});
}

}  // namespace plinvar
