#include "probes/EchoProbe.h"

#include <arpa/inet.h>

namespace plinvar {

void OpenEchoProbe(EchoProbe& probe) {
    probe.available = false;
    probe.kind = FindEchoSocketKind();
    probe.available = probe.kind != EchoSocketKind::None;
}

bool EchoOnce(EchoProbe& probe, const std::string& address, const StopSignal* stop) {
    if (!probe.available) {
        return false;
    }
    EchoRequest request;
    // Text that is no IPv4 address is not answered; it must never become 255.255.255.255.
    if (::inet_aton(address.c_str(), &request.destination) == 0) {
        return false;
    }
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
