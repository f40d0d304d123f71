#pragma once

#include "platform/StopSignal.h"

namespace plinvar {

// Ctrl-C (SIGINT), SIGTERM and a closed terminal (SIGHUP), turned into a stop signal that
// normal code acts on: the one signal set-up of every Plinvar program that runs until
// interrupted. The handler only raises the signals (an atomic store and an eventfd write).
// Every such signal is handled for as long as the object lives, so the program always gets to
// write its record: GNU timeout and a job scheduler send TERM twice, an operator presses
// Ctrl-C twice. A repeated signal raises `Hurry`, which may only cut the remaining waits
// short. SIGPIPE is ignored: a reader of the output that goes away (`| head`) ends only the
// output, as a failed write, never the devices in flight.
class Interrupt {
public:
    // Installs the handlers; one object per process, made before any thread starts.
    Interrupt();
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    const StopSignal& Signal() const { return m_stop; }
    bool Raised() const { return m_stop.IsRaised(); }
    // Raised by the second signal: the program is to end as soon as its record is kept.
    const StopSignal& Hurry() const { return m_hurry; }
    // The signal that came first; 0 when none.
    int SignalNumber() const;
    // Stops as the given signal would have, from inside the program (the parent went away,
    // say); a later signal counts as a repeat.
    void RaiseAs(int number);

private:
    StopSignal m_stop;
    StopSignal m_hurry;
};

}  // namespace plinvar
