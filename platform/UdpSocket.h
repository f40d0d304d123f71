#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/DescriptorWait.h"
#include "platform/UniqueFd.h"

namespace plinvar {

class StopSignal;

// One datagram in two pieces, a head and a body, joined by the system without a copy.
struct UdpPieces {
    std::span<const unsigned char> head;
    std::span<const unsigned char> body;
};

// An IPv4 address and UDP port. The address is kept in network byte order, as the socket
// layer wants it; the port in host order.
struct UdpEndpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    friend bool operator==(const UdpEndpoint&, const UdpEndpoint&) = default;
};

std::string FormatIpv4Endpoint(const UdpEndpoint& endpoint);

// The socket layer needs no start-up here; the seam stays so that a port to a system that
// needs one has a place for it. Both are cheap and may be called around every upload.
bool StartSocketLayer();
void StopSocketLayer();

// An IPv4 UDP socket, closed when the object goes. Blocking, but every read the project
// makes follows a wait that reported a datagram, and waits honour the run's stop signal.
class UdpSocket {
public:
    UdpSocket() = default;
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;

    // A fresh socket (any previous one is closed). False when the system gives none.
    bool Open();
    void Close();
    bool IsOpen() const { return m_fd.IsValid(); }
    int Descriptor() const { return m_fd.Get(); }

    bool Bind(const UdpEndpoint& local);
    // Fixes the remote end: the kernel then drops datagrams from anyone else, and sends to
    // that endpoint skip the per-packet route lookup.
    bool Connect(const UdpEndpoint& remote);
    std::optional<UdpEndpoint> LocalEndpoint() const;

    // Sends one datagram; false when the system refused it (the reason is consumed).
    bool SendTo(const void* data, std::size_t size, const UdpEndpoint& to);
    // Sends datagrams in order, as many at a time as the system takes in one call (sendmmsg,
    // up to 64); returns how many it took. A refused one is skipped, as a lost one would be.
    std::size_t SendBatch(std::span<const UdpPieces> datagrams, const UdpEndpoint& to);
    // Reads one datagram of at most `capacity` bytes (a longer one is cut). Returns its
    // length, or -1 on failure. `from` may be null.
    std::ptrdiff_t ReceiveFrom(void* buffer, std::size_t capacity, UdpEndpoint* from);
    // As ReceiveFrom, but returns -1 at once when nothing is waiting.
    std::ptrdiff_t ReceiveNow(void* buffer, std::size_t capacity, UdpEndpoint* from);

    WaitOutcome WaitReadable(std::chrono::milliseconds timeout, const StopSignal* stop) const;
    // Reads and clears a pending asynchronous error (for example an ICMP port unreachable
    // reported on a connected socket). Returns the error number, 0 when there was none.
    int TakePendingError();

private:
    UniqueFd m_fd;
    std::optional<UdpEndpoint> m_connected;
};

}  // namespace plinvar
