#pragma once

#include "platform/StopSignal.h"

namespace plinvar {

// Ctrl-C (SIGINT), SIGTERM and a closed terminal (SIGHUP), turned into a stop signal that
// normal code acts on: the one signal set-up of every Plinvar program that runs until
// interrupted. The handler only raises the signal (an atomic store and an eventfd write); a
// second signal of the same kind ends the program the default way, in case stopping hangs.
// SIGPIPE is ignored: a reader of the output that goes away (`| head`) ends only the output,
// as a failed write, never the devices in flight.
class Interrupt {
public:
    // Installs the handlers; one object per process, made before any thread starts.
    Interrupt();
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    const StopSignal& Signal() const { return m_stop; }
    bool Raised() const { return m_stop.IsRaised(); }
    // The signal that came first; 0 when none.
    int SignalNumber() const;

private:
    StopSignal m_stop;
};

}  // namespace plinvar
