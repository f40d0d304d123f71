#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "devices/DeviceAddress.h"
#include "platform/EchoSocket.h"

namespace plinvar {

class StopSignal;

// The ICMP echo facility of one run: sees whether a device is back on the network.
struct EchoProbe {
    // True when an echo socket can be had; when false the run waits a fixed time instead.
    bool available = false;
    EchoSocketKind kind = EchoSocketKind::None;
    // Sequence number of the last request, so a late reply to an earlier one never counts.
    std::uint16_t sequence = 0;
    int timeToLive = 255;
    std::chrono::milliseconds timeout{1000};
};

// Finds which echo socket this process may use. Shows no message: a probe that is not
// available is no error.
void OpenEchoProbe(EchoProbe& probe);

// Sends one echo request (no data) to the device's address and waits up to the probe's
// time-out. True only for an echo reply from that address to this very request; a time-out,
// an unreachable report, a failed send or a raised stop give false.
bool EchoOnce(EchoProbe& probe, const DeviceAddress& address, const StopSignal* stop = nullptr);

// Nothing stays open between attempts, so closing only marks the probe unavailable.
void CloseEchoProbe(EchoProbe& probe);

}  // namespace plinvar
