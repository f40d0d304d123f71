#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>

namespace plinvar {

class StopSignal;

// The kinds of ICMP socket Linux offers an unprivileged or privileged program.
enum class EchoSocketKind {
    None,      // neither may be opened here
    Datagram,  // SOCK_DGRAM/IPPROTO_ICMP: allowed by net.ipv4.ping_group_range
    Raw,       // SOCK_RAW/IPPROTO_ICMP: root or CAP_NET_RAW
};

// Which kind this thread may open now, preferring the datagram socket. Opens and closes a
// socket of each kind it tries.
EchoSocketKind FindEchoSocketKind();

enum class EchoOutcome {
    Reply,        // an echo reply from the destination matching our identifier and sequence
    TimedOut,     // nothing matching within the time-out
    Unreachable,  // an ICMP error about our request came back
    Failed,       // the socket could not be opened, set up or sent on
    Stopped,      // the stop signal was raised
};

struct EchoRequest {
    in_addr destination{};
    std::uint16_t sequence = 0;
    int timeToLive = 255;
    std::chrono::milliseconds timeout{1000};
};

// One echo request with no data on a socket of its own, closed again before returning.
EchoOutcome SendEcho(EchoSocketKind kind, const EchoRequest& request, const StopSignal* stop);

}  // namespace plinvar
