/*
 * Sends one ICMP echo request over IPv4 and waits for its fate, on a datagram or a raw ICMP
 * socket. SendEcho sets the socket up, sends an 8-byte packet and then loops: WaitForDescriptor
 * sleeps until something arrives, and Classify compares it with an Expected. Errors take two
 * roads: a raw socket receives them as ICMP messages that Classify takes apart, while a datagram
 * socket reports them through its error queue, which ErrorQueueQuotesRequest drains. What does not
 * match is dropped, and the wait goes on towards the same deadline.
 */
#include "platform/EchoSocket.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/DescriptorWait.h"
#include "platform/StopSignal.h"
#include "platform/UniqueFd.h"

namespace plinvar {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kIcmpHeaderSize = 8;
// An IPv4 header without options; options can stretch it to 60 bytes.
constexpr std::size_t kMinIpHeaderSize = 20;

UniqueFd OpenIcmpSocket(EchoSocketKind kind) {
    const int type = kind == EchoSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    return UniqueFd(::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP));
}

// One's-complement sum of big-endian 16-bit words, an odd last byte counting as a high half. A
// request with identifier 0x1234 and sequence 1 sums 0x0800 + 0x1234 + 1 = 0x1a35 and yields
// 0xe5ca.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    }
    // Carries are added back until none is left: 0x1ffff folds to 0x10000 and then to 1.
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// A fresh identifier per raw request, so that replies to other programs' pings (a raw
// socket sees them all) and to our own earlier attempts are told apart.
std::uint16_t NextRawIdentifier() {
    static std::atomic<std::uint32_t> counter{0};
    const auto pid = static_cast<std::uint32_t>(::getpid());
    return static_cast<std::uint16_t>((pid * 2654435761u + counter.fetch_add(1)) >> 8);
}

// What an answer must carry to count as ours. The address stays in network order; the two numbers
// are in host order, as Read16 returns them.
struct Expected {
    in_addr destination;
    std::uint16_t identifier;
    std::uint16_t sequence;
};

// Classifies one ICMP message (header first) that came from `source`.
std::optional<EchoOutcome> Classify(const std::uint8_t* icmp, std::size_t size, in_addr source,
                                    const Expected& expected) {
    // Below 8 bytes the identifier and sequence reads would run past the data.
    if (size < kIcmpHeaderSize) {
        return std::nullopt;
    }
    const std::uint8_t type = icmp[0];
    if (type == ICMP_ECHOREPLY) {
        if (icmp[1] != 0 || source.s_addr != expected.destination.s_addr ||
            Read16(icmp + 4) != expected.identifier || Read16(icmp + 6) != expected.sequence) {
            return std::nullopt;
        }
        return EchoOutcome::Reply;
    }
    if (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED) {
        // The error quotes our request: its IP header and the first 8 bytes of the ICMP.
        const std::uint8_t* quoted = icmp + kIcmpHeaderSize;
        const std::size_t left = size - kIcmpHeaderSize;
        if (left < kMinIpHeaderSize) {
            return std::nullopt;
        }
        // The low four bits count 4-byte words: a first byte of 0x45 gives 5 * 4 = 20.
        const std::size_t ipHeader = static_cast<std::size_t>(quoted[0] & 0x0f) * 4;
        // Bytes 16 to 19 of the quoted header are the address our request went to. `source` is not
        // compared here, because a router on the way may have sent the error.
        if (ipHeader < kMinIpHeaderSize || left < ipHeader + kIcmpHeaderSize ||
            quoted[9] != IPPROTO_ICMP ||
            std::memcmp(quoted + 16, &expected.destination.s_addr, 4) != 0) {
            return std::nullopt;
        }
        const std::uint8_t* request = quoted + ipHeader;
        if (request[0] != ICMP_ECHO || Read16(request + 4) != expected.identifier ||
            Read16(request + 6) != expected.sequence) {
            return std::nullopt;
        }
        // An expired time to live ends here too, so a request sent with too few hops counts as
        // Unreachable.
        return EchoOutcome::Unreachable;
    }
    return std::nullopt;
}

// Errors that speak of the path or the host rather than of the socket itself.
bool IsUnreachableError(int error) {
    return error == EHOSTUNREACH || error == ENETUNREACH || error == ECONNREFUSED ||
           error == EHOSTDOWN || error == ENETDOWN;
}

// Drains the datagram socket's error queue (IP_RECVERR); true when one of the errors
// quotes our request, which the kernel hands over as the error's data.
bool ErrorQueueQuotesRequest(int fd, const Expected& expected) {
    // Remembered while the rest is drained, so an unrelated error queued after ours does not hide
    // it.
    bool quotes = false;
    for (;;) {
        std::array<std::uint8_t, 576> data{};
        std::array<char, 512> control{};
        sockaddr_in offender{};
        iovec vector{data.data(), data.size()};
        msghdr message{};
        message.msg_name = &offender;
        message.msg_namelen = sizeof offender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // An empty queue makes this fail at once, which is the normal way out of the loop.
        const ssize_t got = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (got < 0) {
            return quotes;
        }
        // The data starts at the ICMP header we sent. With MSG_ERRQUEUE the kernel fills msg_name
        // with the address the request was sent to, not the reporter's, hence the comparison with
        // the destination.
        if (static_cast<std::size_t>(got) >= kIcmpHeaderSize && data[0] == ICMP_ECHO &&
            Read16(data.data() + 4) == expected.identifier &&
            Read16(data.data() + 6) == expected.sequence &&
            offender.sin_addr.s_addr == expected.destination.s_addr) {
            quotes = true;
        }
    }
}

}  // namespace

EchoSocketKind FindEchoSocketKind() {
    for (const EchoSocketKind kind : {EchoSocketKind::Datagram, EchoSocketKind::Raw}) {
        // The probe socket is a temporary, closed before the kind is returned.
        if (OpenIcmpSocket(kind).IsValid()) {
            return kind;
        }
    }
    return EchoSocketKind::None;
}

EchoOutcome SendEcho(EchoSocketKind kind, const EchoRequest& request, const StopSignal* stop) {
    if (kind == EchoSocketKind::None) {
        return EchoOutcome::Failed;
    }
    // Checked before a socket is opened, so a stop already raised sends nothing.
    if (stop != nullptr && stop->IsRaised()) {
        return EchoOutcome::Stopped;
    }
    // Closed on every path out.
    const UniqueFd socket = OpenIcmpSocket(kind);
    const int fd = socket.Get();
    if (fd < 0) {
        return EchoOutcome::Failed;
    }
    const int ttl = request.timeToLive;
    // Linux takes 1 to 255 here, or -1 for its default; another value ends as Failed with nothing
    // sent.
    if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        return EchoOutcome::Failed;
    }
    const bool raw = kind == EchoSocketKind::Raw;
    if (raw) {
        // Only replies and errors wake us, not our own request seen on loopback.
        icmp_filter filter{};
        // A set bit blocks its ICMP type, hence the inversion: types 0, 3 and 11 make 0x809, and
        // just those bits end up clear.
        filter.data =
            ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED));
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        // Unreachable reports reach an unconnected datagram socket only through this.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    }

    // The 0 of a datagram socket is a placeholder until the kernel has picked the identifier.
    Expected expected{request.destination, raw ? NextRawIdentifier() : std::uint16_t{0},
                      request.sequence};
    std::array<std::uint8_t, kIcmpHeaderSize> packet{};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<std::uint8_t>(expected.identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(expected.identifier);
    packet[6] = static_cast<std::uint8_t>(expected.sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(expected.sequence);
    if (raw) {
        // Summed after the other fields are filled in and while bytes 2 and 3 are still zero, as
        // the checksum covers its own field as zero.
        const std::uint16_t sum = Checksum(packet.data(), packet.size());
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
    }  // the kernel fills identifier and checksum of a datagram ICMP socket

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = request.destination;
    if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(packet.size())) {
        return IsUnreachableError(errno) ? EchoOutcome::Unreachable : EchoOutcome::Failed;
    }
    if (!raw) {
        // The kernel uses the socket's local port as the identifier and delivers only
        // replies that carry it; note it for the check below all the same.
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // Asked after sendto(), which is what gives the unbound socket its local port.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return EchoOutcome::Failed;
        }
        expected.identifier = ntohs(local.sin_port);
    }

    // The time-out counts from here, after the send.
    const auto deadline = Clock::now() + request.timeout;
    // A match needs at most 136 bytes, two IP headers of up to 60 and two ICMP headers of 8, so
    // cutting longer packets loses nothing.
    std::array<std::uint8_t, 1500> buffer{};
    for (;;) {
        // Worked out anew each turn, so a stream of unrelated packets cannot stretch the wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return EchoOutcome::TimedOut;
        }
        const WaitOutcome wait = WaitForDescriptor(fd, left, stop);
        if (wait == WaitOutcome::Stopped) {
            return EchoOutcome::Stopped;
        }
        if (wait == WaitOutcome::TimedOut) {
            return EchoOutcome::TimedOut;
        }
        // On a datagram socket a failed wait may just be a queued ICMP error, so that case goes on
        // to the read below.
        if (wait == WaitOutcome::Failed && raw) {
            return EchoOutcome::Failed;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            // Saved before further system calls can overwrite it.
            const int error = errno;
            if (!raw && (wait == WaitOutcome::Failed || IsUnreachableError(error))) {
                // An ICMP error came back to the datagram socket; it counts only when it
                // is about this request.
                if (ErrorQueueQuotesRequest(fd, expected)) {
                    return EchoOutcome::Unreachable;
                }
                // Reading SO_ERROR clears the pending error, which would otherwise end the next
                // wait at once.
                int pending = 0;
                socklen_t size = sizeof pending;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size);
                continue;
            }
            if (error == EAGAIN || error == EINTR) {
                continue;
            }
            return EchoOutcome::Failed;
        }
        const std::uint8_t* icmp = buffer.data();
        auto size = static_cast<std::size_t>(got);
        if (raw) {
            // A raw socket hands over the IP header too.
            if (size < kMinIpHeaderSize) {
                continue;
            }
            const std::size_t ipHeader = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
            if (ipHeader < kMinIpHeaderSize || size < ipHeader || buffer[9] != IPPROTO_ICMP) {
                continue;
            }
            // Past the IP header both kinds of socket look alike to Classify, which expects the
            // ICMP header first.
            icmp += ipHeader;
            size -= ipHeader;
        }
        if (const auto outcome = Classify(icmp, size, from.sin_addr, expected)) {
            return *outcome;
        }
    }
}

}  // namespace plinvar
