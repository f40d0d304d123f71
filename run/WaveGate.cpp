/*
 * One mutex guards the answer and the closed flag, and each change wakes the waiter, so an answer
 * given before the wait begins still counts.
 */
#include "run/WaveGate.h"

namespace plinvar {

bool WaveGate::Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_closed || m_answer.has_value(); });
    // Closing wins over a yes.
    const bool goOn = !m_closed && m_answer.value_or(false);
    m_answer.reset();  // the next wave's end asks again
    return goOn;
}

void WaveGate::Answer(bool goOn) {
    {
        std::lock_guard lock(m_mutex);
        m_answer = goOn;
    }
    m_changed.notify_all();
}

void WaveGate::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

}  // namespace plinvar
