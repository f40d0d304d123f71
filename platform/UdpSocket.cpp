/*
 * Wraps an IPv4 UDP socket: opening, binding, connecting, sending one or many datagrams, and
 * receiving. The descriptor and the remembered remote end travel together: Connect records the
 * endpoint once the kernel accepts it, both senders compare their target with it to choose between
 * an addressed and an unaddressed send, and Close forgets it. Open comes before the other calls.
 * Sends and receives repeat when a signal interrupts them, and waits are handed to
 * WaitForDescriptor.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace plinvar {

namespace {

sockaddr_in ToSockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    // Already in network byte order, so it is copied as it is; only the port is swapped.
    address.sin_addr.s_addr = endpoint.address;
    return address;
}

UdpEndpoint FromSockaddr(const sockaddr_in& address) {
    return UdpEndpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

std::ptrdiff_t Receive(int fd, void* buffer, std::size_t capacity, UdpEndpoint* from, int flags) {
    sockaddr_in source{};
    socklen_t length = sizeof source;
    ssize_t got;
    do {
        got =
            ::recvfrom(fd, buffer, capacity, flags, reinterpret_cast<sockaddr*>(&source), &length);
    } while (got < 0 && errno == EINTR);
    // A length of 0 is a real, empty datagram, so it fills in the sender too. On failure `from`
    // keeps what it held.
    if (got >= 0 && from != nullptr) {
        *from = FromSockaddr(source);
    }
    return got;
}

}  // namespace

std::string FormatIpv4Endpoint(const UdpEndpoint& endpoint) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{};
    address.s_addr = endpoint.address;
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return std::string(text) + ":" + std::to_string(endpoint.port);
}

bool StartSocketLayer() {
    return true;
}
void StopSocketLayer() {}

// A moved-from socket is closed and connected nowhere.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_connected(std::exchange(other.m_connected, {})) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        m_fd = std::move(other.m_fd);
        // Moving from an optional leaves it engaged, so exchange is needed to empty the source's
        // endpoint.
        m_connected = std::exchange(other.m_connected, {});
    }
    return *this;
}

bool UdpSocket::Open() {
    // Also clears the remembered endpoint. Left in place, it would make SendTo use a plain send on
    // a new socket that is not connected.
    Close();
    m_fd.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    return m_fd.IsValid();
}

void UdpSocket::Close() {
    m_fd.Reset();
    m_connected.reset();
}

bool UdpSocket::Bind(const UdpEndpoint& local) {
    const sockaddr_in address = ToSockaddr(local);
    return ::bind(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool UdpSocket::Connect(const UdpEndpoint& remote) {
    const sockaddr_in address = ToSockaddr(remote);
    if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    m_connected = remote;
    return true;
}

std::optional<UdpEndpoint> UdpSocket::LocalEndpoint() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    return FromSockaddr(address);
}

bool UdpSocket::SendTo(const void* data, std::size_t size, const UdpEndpoint& to) {
    ssize_t sent;
    do {
        // An empty optional equals no endpoint, so an unconnected socket takes the addressed
        // branch.
        if (m_connected == to) {
            sent = ::send(m_fd.Get(), data, size, 0);
        } else {
            const sockaddr_in address = ToSockaddr(to);
            sent = ::sendto(m_fd.Get(), data, size, 0, reinterpret_cast<const sockaddr*>(&address),
                            sizeof address);
        }
    } while (sent < 0 && errno == EINTR);
    // A failure gives -1, which is compared as a signed number and so matches no real size.
    return sent == static_cast<ssize_t>(size);
}

std::size_t UdpSocket::SendBatch(std::span<const UdpPieces> datagrams, const UdpEndpoint& to) {
    constexpr std::size_t kBatch = 64;
    std::array<mmsghdr, kBatch> messages{};
    // The message headers point into this array and at `address`, so both must outlive the
    // sendmmsg call.
    std::array<std::array<iovec, 2>, kBatch> pieces{};
    sockaddr_in address = ToSockaddr(to);
    const bool connected = m_connected == to;
    std::size_t taken = 0;
    std::size_t accepted = 0;
    while (taken < datagrams.size()) {
        // 150 datagrams go in rounds of at most 64: 64, 64 and 22 when the system takes each round
        // whole.
        const std::size_t count = std::min(kBatch, datagrams.size() - taken);
        for (std::size_t i = 0; i < count; ++i) {
            const UdpPieces& datagram = datagrams[taken + i];
            // iovec wants non-const pointers; sendmmsg only reads through them.
            pieces[i][0] = {const_cast<unsigned char*>(datagram.head.data()), datagram.head.size()};
            pieces[i][1] = {const_cast<unsigned char*>(datagram.body.data()), datagram.body.size()};
            msghdr& header = messages[i].msg_hdr;
            // Slots are reused from round to round, so nothing of an earlier datagram may remain.
            header = msghdr{};
            header.msg_name = connected ? nullptr : &address;
            header.msg_namelen = connected ? 0 : sizeof address;
            header.msg_iov = pieces[i].data();
            // With an empty body the head alone makes up the datagram.
            header.msg_iovlen = datagram.body.empty() ? 1 : 2;
        }
        int sent;
        do {
            sent = ::sendmmsg(m_fd.Get(), messages.data(), static_cast<unsigned>(count), 0);
        } while (sent < 0 && errno == EINTR);
        // sendmmsg reports an error only when the first message of the call fails; otherwise it
        // returns how many went before the trouble. Take ten datagrams with the fourth refused:
        // the first call returns 3, the next starts at the fourth and fails, `taken` becomes 4,
        // and the last call sends six. The result is 9.
        if (sent <= 0) {
            ++taken;  // this one refused (the reason is consumed); on with the rest
            continue;
        }
        taken += static_cast<std::size_t>(sent);
        accepted += static_cast<std::size_t>(sent);
    }
    return accepted;
}

std::ptrdiff_t UdpSocket::ReceiveFrom(void* buffer, std::size_t capacity, UdpEndpoint* from) {
    return Receive(m_fd.Get(), buffer, capacity, from, 0);
}

std::ptrdiff_t UdpSocket::ReceiveNow(void* buffer, std::size_t capacity, UdpEndpoint* from) {
    // The flag makes this one call non-blocking and leaves the socket's own mode alone.
    return Receive(m_fd.Get(), buffer, capacity, from, MSG_DONTWAIT);
}

WaitOutcome UdpSocket::WaitReadable(std::chrono::milliseconds timeout,
                                    const StopSignal* stop) const {
    return WaitForDescriptor(m_fd.Get(), timeout, stop);
}

int UdpSocket::TakePendingError() {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it. When the query itself fails, its own errno is returned
    // instead.
    if (::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

}  // namespace plinvar
