#pragma once

#include "platform/UniqueFd.h"
#include "run/RunEvents.h"

namespace plinvar {

// Wakes the main thread when the run has news: its descriptor is readable from the moment
// events wait until Clear(). The main thread then pulls them from the run itself.
class RunEventPipe final : public RunObserver {
public:
    RunEventPipe();

    void RunEventsWaiting() override;
    void Clear();
    int Descriptor() const { return m_read.Get(); }
    // The end a signal handler may write a byte to, to wake the main thread.
    int WakeDescriptor() const { return m_write.Get(); }

private:
    UniqueFd m_read;
    UniqueFd m_write;
};

}  // namespace plinvar
