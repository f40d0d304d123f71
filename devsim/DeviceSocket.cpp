/*
 * Wraps one non-blocking UDP socket for a simulated device: binding creates it and gives it an
 * address, and the receive and send calls then move single datagrams without waiting. A failed
 * bind hands back no object, only a reason. On a closed socket, receiving yields nothing and
 * sending does nothing. The free functions print and compare IPv4 endpoints.
 */
#include "devsim/DeviceSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace plinvar {

std::optional<DeviceSocket> DeviceSocket::Bind(const in_addr& address, int port,
                                               std::string& error) {
    DeviceSocket socket;
    socket.m_fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.m_fd.IsValid()) {
        error = std::string("cannot create a UDP socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(socket.m_fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Saved at once, because building the message below makes calls that may change errno.
        const int reason = errno;
        error = "cannot bind UDP " + FormatSocketAddress(local) + ": " + std::strerror(reason);
        if (reason == EACCES && port < 1024) {
            error += " (ports below 1024 need root; --tftp-port and --snmp-port choose others)";
        }
        return std::nullopt;
    }
    return socket;
}

std::optional<std::string> DeviceSocket::Receive(sockaddr_in& source) {
    if (!m_fd.IsValid()) {
        return std::nullopt;
    }
    // Large enough for any datagram, so an oversized one is read whole and then judged.
    std::string buffer(65536, '\0');
    socklen_t sourceLength = sizeof source;
    const ssize_t got = ::recvfrom(m_fd.Get(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&source), &sourceLength);
    // A negative count also covers the ordinary case of no datagram waiting. A datagram of zero
    // bytes passes and comes back as an empty string, not as nullopt.
    if (got < 0 || sourceLength != sizeof source || source.sin_family != AF_INET) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
}

void DeviceSocket::SendTo(std::string_view packet, const sockaddr_in& destination) {
    if (!m_fd.IsValid()) {
        return;
    }
    // A lost reply is what UDP allows; the client resends.
    (void)::sendto(m_fd.Get(), packet.data(), packet.size(), 0,
                   reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
}

std::string FormatSocketAddress(const sockaddr_in& endpoint) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &endpoint.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(endpoint.sin_port));
}

bool SameSocketAddress(const sockaddr_in& a, const sockaddr_in& b) {
    // Both sides are in network byte order, which is enough for equality, so nothing is converted.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace plinvar
