/*
 * Wraps the platform's echo call for one run: OpenEchoProbe must find a socket kind before
 * EchoOnce sends anything, and the probe carries the sequence number from call to call.
 */
#include "probes/EchoProbe.h"

#include <arpa/inet.h>

#include "devices/DeviceAddress.h"

namespace plinvar {

void OpenEchoProbe(EchoProbe& probe) {
    probe.available = false;
    probe.kind = FindEchoSocketKind();
    probe.available = probe.kind != EchoSocketKind::None;
}

bool EchoOnce(EchoProbe& probe, const DeviceAddress& address, const StopSignal* stop) {
    if (!probe.available) {
        return false;
    }
    EchoRequest request;
    request.destination.s_addr = htonl(address.value);
    // Raised before sending, so a failed attempt uses up its number too; after 65535 it wraps to
    // 0.
    request.sequence = ++probe.sequence;
    request.timeToLive = probe.timeToLive;
    request.timeout = probe.timeout;
    return SendEcho(probe.kind, request, stop) == EchoOutcome::Reply;
}

void CloseEchoProbe(EchoProbe& probe) {
    probe.available = false;
    probe.kind = EchoSocketKind::None;
}

}  // namespace plinvar
