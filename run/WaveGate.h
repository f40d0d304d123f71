#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

namespace plinvar {

// Where a run waits between two waves for a person to say whether it goes on. The front end
// answers from its own thread; Stop opens the gate too, so the wait never outlasts the run.
class WaveGate {
public:
    // Waits for the answer to the wave just ended: true to go on. False when stopped first.
    bool Wait();
    // The person's answer; it opens the gate once.
    void Answer(bool goOn);
    // The run stops: the wait ends, with no going on.
    void Close();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<bool> m_answer;  // guarded by m_mutex
    bool m_closed = false;         // guarded by m_mutex
};

}  // namespace plinvar
