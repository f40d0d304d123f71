#pragma once

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

namespace plinvar {

// A non-blocking IPv4 UDP socket bound to one address and port of a simulated device,
// closed when the object goes.
class DeviceSocket {
public:
    DeviceSocket() = default;

    // Port 0 takes any free port. On failure `error` says why and the socket stays closed.
    static std::optional<DeviceSocket> Bind(const in_addr& address, int port, std::string& error);

    int Descriptor() const { return m_fd.Get(); }
    bool IsOpen() const { return m_fd.IsValid(); }
    void Close() { m_fd.Reset(); }

    // One waiting datagram (never blocks: the socket is non-blocking); none when nothing
    // could be read. Datagrams longer than the buffer are cut short.
    std::optional<std::string> Receive(sockaddr_in& source);
    void SendTo(std::string_view packet, const sockaddr_in& destination);

private:
    UniqueFd m_fd;
};

std::string FormatSocketAddress(const sockaddr_in& endpoint);
bool SameSocketAddress(const sockaddr_in& a, const sockaddr_in& b);

}  // namespace plinvar
