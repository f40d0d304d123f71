/*
 * Plays an SNMP agent on a UDP socket by reading and writing BER by hand. A thread runs Serve,
 * which decodes each datagram, records it, sends the forged answers and then the scripted one. The
 * test thread sets answers and reads requests through the same mutex, and a condition variable
 * tells it of arrivals. An eventfd ends the thread, which must be joined before the descriptors
 * are closed.
 */
#include "fakes/ScriptedSnmpAgent.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace plinvar::test {

namespace {

// Lengths below 128 take one byte. Longer ones get a first byte of 0x80 plus the number of length
// bytes, then the length, high byte first: 300 becomes 82 01 2C.
std::string Length(std::size_t length) {
    if (length < 0x80) {
        return std::string(1, static_cast<char>(length));
    }
    std::string bytes;
    while (length > 0) {
        bytes.insert(bytes.begin(), static_cast<char>(length & 0xff));
        length >>= 8;
    }
    bytes.insert(bytes.begin(), static_cast<char>(0x80 | bytes.size()));
    return bytes;
}

// Built by appending: GCC 12 at -O2 and above warns (-Wrestrict) about a copy inside
// std::string that prepends to a temporary, as "x" + std::to_string(n) does.
std::string Tlv(std::uint8_t type, const std::string& content) {
    std::string tlv(1, static_cast<char>(type));
    tlv += Length(content.size());
    tlv += content;
    return tlv;
}

// Two's complement, fewest bytes.
std::string IntegerContent(std::int64_t value) {
    std::string bytes;
    for (;;) {
        bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
        const auto top = static_cast<std::uint8_t>(bytes.front());
        value >>= 8;
        // Stops when the rest is pure sign and the top bit written agrees with it. 128 first gives
        // 80, which would read as negative, so another round makes it 00 80. -129 becomes FF 7F.
        if ((value == 0 && (top & 0x80) == 0) || (value == -1 && (top & 0x80) != 0)) {
            return bytes;
        }
    }
}

std::string OidContent(const std::string& dotted) {
    std::vector<std::uint64_t> parts;
    // The leading dot is optional, so names produced by OidText can be passed back in unchanged.
    std::stringstream in(dotted[0] == '.' ? dotted.substr(1) : dotted);
    std::string part;
    while (std::getline(in, part, '.')) {
        parts.push_back(std::strtoull(part.c_str(), nullptr, 10));
    }
    std::string bytes;
    // The first two numbers share one encoded value, so a shorter name cannot be encoded and gives
    // empty content.
    if (parts.size() < 2) {
        return bytes;
    }
    // 1.3 becomes 1 * 40 + 3 = 43, the byte 2B. The loop therefore starts at index 1 and leaves
    // parts[0] out.
    parts[1] += parts[0] * 40;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        // Base 128, high group first, with the top bit set on every byte but the last: 311 is 2 *
        // 128 + 55 and becomes 82 37.
        std::string sub(1, static_cast<char>(parts[i] & 0x7f));
        for (std::uint64_t v = parts[i] >> 7; v > 0; v >>= 7) {
            sub.insert(sub.begin(), static_cast<char>(0x80 | (v & 0x7f)));
        }
        bytes += sub;
    }
    return bytes;
}

// The reverse of OidContent, always with a leading dot: 2B 06 01 gives ".1.3.6.1". Tests comparing
// names must expect that dot.
std::string OidText(const std::string& content) {
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    for (const char c : content) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Seven bits are added per byte, and a set top bit means the number goes on in the next
        // one. A number cut off at the end of the content is dropped.
        value = value << 7 | (byte & 0x7f);
        if ((byte & 0x80) != 0) {
            continue;
        }
        if (first) {
            text += '.';
            text += std::to_string(value / 40);
            text += '.';
            text += std::to_string(value % 40);
            first = false;
        } else {
            text += '.';
            text += std::to_string(value);
        }
        value = 0;
    }
    return text;
}

// Just enough BER reading for the requests the probes send.
class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
    // Reads one TLV header; the content is bytes [pos, pos+length).
    std::optional<std::pair<std::uint8_t, std::size_t>> Header() {
        if (m_pos + 2 > m_bytes.size()) {
            return std::nullopt;
        }
        const auto type = static_cast<std::uint8_t>(m_bytes[m_pos++]);
        std::size_t length = static_cast<std::uint8_t>(m_bytes[m_pos++]);
        // In the long form the low seven bits say how many length bytes follow, so 82 01 2C reads
        // as two bytes giving 300.
        if ((length & 0x80) != 0) {
            const std::size_t count = length & 0x7f;
            length = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (m_pos >= m_bytes.size()) {
                    return std::nullopt;
                }
                length = length << 8 | static_cast<std::uint8_t>(m_bytes[m_pos++]);
            }
        }
        // A length of 10 with 4 bytes left gives no header, so a truncated datagram is rejected
        // rather than read as a shorter element.
        if (m_pos + length > m_bytes.size()) {
            return std::nullopt;
        }
        // The position now stands at the first content byte. A caller can read the nested elements
        // from there, or let Element take the content whole and step past it.
        return std::make_pair(type, length);
    }
    std::optional<std::pair<std::uint8_t, std::string>> Element() {
        const auto header = Header();
        if (!header) {
            return std::nullopt;
        }
        std::string content = m_bytes.substr(m_pos, header->second);
        m_pos += header->second;
        return std::make_pair(header->first, content);
    }
    bool AtEnd() const { return m_pos >= m_bytes.size(); }

private:
    // Only a reference is kept, so the string must outlive the reader.
    const std::string& m_bytes;
    std::size_t m_pos = 0;
};

long IntegerValue(const std::string& content) {
    // Starting from -1 when the top bit is set extends the sign: FF 7F gives -129. Empty content
    // reads as 0. The shifts below are done unsigned because the value may be negative.
    long value = content.empty() || (static_cast<std::uint8_t>(content[0]) & 0x80) == 0 ? 0 : -1;
    for (const char c : content) {
        value = static_cast<long>(static_cast<unsigned long>(value) << 8 |
                                  static_cast<std::uint8_t>(c));
    }
    return value;
}

std::optional<ReceivedRequest> Decode(const std::string& bytes) {
    ReceivedRequest request;
    request.bytes = bytes;
    Reader outer(bytes);
    if (!outer.Header()) {  // the message SEQUENCE
        return std::nullopt;
    }
    const auto version = outer.Element();
    const auto community = outer.Element();
    // Only the header is read here, not the whole element, so the calls that follow read the
    // fields inside the PDU in order.
    const auto pduHeader = outer.Header();
    if (!version || !community || !pduHeader) {
        return std::nullopt;
    }
    request.version = IntegerValue(version->second);
    request.community = community->second;
    request.pduType = pduHeader->first;
    const auto requestId = outer.Element();
    const auto errorStatus = outer.Element();
    const auto errorIndex = outer.Element();
    const auto list = outer.Element();
    if (!requestId || !errorStatus || !errorIndex || !list) {
        return std::nullopt;
    }
    request.requestId = IntegerValue(requestId->second);
    Reader bindings(list->second);
    while (!bindings.AtEnd()) {
        const auto binding = bindings.Element();
        if (!binding) {
            // A broken binding ends the list but not the decoding: the request is returned with
            // the variables read before it.
            break;
        }
        Reader inner(binding->second);
        const auto name = inner.Element();
        const auto value = inner.Element();
        if (!name || !value) {
            break;
        }
        request.variables.push_back({OidText(name->second), value->first, value->second});
    }
    return request;
}

// Version, community and request id are echoed from the request, since a manager matches answers
// by them. The offset and the PDU type let forged answers deviate. Each TLV needs the length of
// its content, so the message is built from the inside out.
std::string Encode(const ReceivedRequest& request, const ScriptedAnswer& answer,
                   long requestIdOffset = 0, std::uint8_t pduType = 0xA2) {
    std::string list;
    for (const auto& variable : answer.variables) {
        list +=
            Tlv(0x30, Tlv(0x06, OidContent(variable.oid)) + Tlv(variable.type, variable.content));
    }
    const std::string pdu = Tlv(0x02, IntegerContent(request.requestId + requestIdOffset)) +
                            Tlv(0x02, IntegerContent(answer.errorStatus)) +
                            Tlv(0x02, IntegerContent(answer.errorIndex)) + Tlv(0x30, list);
    return Tlv(0x30, Tlv(0x02, IntegerContent(request.version)) + Tlv(0x04, request.community) +
                         Tlv(pduType, pdu));
}

// A UDP socket of its own on `address`, any port; -1 when it cannot be had.
int SocketOn(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The port field stays zero, which lets the kernel choose a free one. The caller closes the
    // returned descriptor.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (fd >= 0 && (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
                    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ScriptedVariable OctetStringVariable(const std::string& oid, const std::string& bytes) {
    return {oid, 0x04, bytes};
}

ScriptedVariable IntegerVariable(const std::string& oid, std::int64_t value) {
    return {oid, 0x02, IntegerContent(value)};
}

ScriptedSnmpAgent::ScriptedSnmpAgent(const std::string& address) : m_address(address) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    m_stopFd = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    if (m_fd < 0 || m_stopFd < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        // With -1 here Ok() is false and no thread is started. The eventfd, if it was opened, is
        // left to the destructor.
        m_fd = -1;
        return;
    }
    m_port = ntohs(local.sin_port);
    // Started last, when the descriptors and the port that Serve and the tests use are already
    // set.
    m_thread = std::thread([this] { Serve(); });
}

ScriptedSnmpAgent::~ScriptedSnmpAgent() {
    if (m_thread.joinable()) {
        // Any nonzero count makes the eventfd readable and wakes the endless poll in Serve.
        // Joining before the descriptors are closed keeps the thread from using a closed or reused
        // number.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_stopFd >= 0) {
        ::close(m_stopFd);
    }
}

void ScriptedSnmpAgent::SetAnswer(const ScriptedAnswer& answer) {
    // Serve copies the answer under this lock, so a request is answered with either the old script
    // or the new one, not a mix. The new answer stays in force until it is replaced.
    const std::lock_guard lock(m_mutex);
    m_answer = answer;
}

void ScriptedSnmpAgent::SetForgedAnswers(const std::vector<ForgedAnswer>& forged) {
    const std::lock_guard lock(m_mutex);
    m_forged = forged;
}

void ScriptedSnmpAgent::SendForged(const ReceivedRequest& request, const ForgedAnswer& forged,
                                   const sockaddr_in& to) {
    // fromOtherPort wins over fromAddress when both are set. With neither, the forgery leaves
    // through the agent's own socket, so its source is genuine and just the message differs.
    const bool ownSocket = !forged.fromAddress.empty() || forged.fromOtherPort;
    const int fd =
        ownSocket ? SocketOn(forged.fromOtherPort ? m_address : forged.fromAddress) : m_fd;
    if (fd < 0) {
        return;
    }
    // Empty rawBytes selects a message built from the request. Otherwise the bytes go out
    // unchanged and the other message fields are ignored.
    const std::string bytes =
        forged.rawBytes.empty()
            ? Encode(request, forged.answer, forged.requestIdOffset, forged.pduType)
            : forged.rawBytes;
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (ownSocket) {
        ::close(fd);
    }
}

int ScriptedSnmpAgent::RequestCount() const {
    const std::lock_guard lock(m_mutex);
    return static_cast<int>(m_requests.size());
}

std::vector<ReceivedRequest> ScriptedSnmpAgent::Requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

bool ScriptedSnmpAgent::WaitForRequests(int count, int timeoutMs) const {
    std::unique_lock lock(m_mutex);
    // The condition is tested before waiting and after every wakeup, so requests that arrived
    // earlier count too. The total runs from construction and is not reset between calls.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return static_cast<int>(m_requests.size()) >= count; });
}

void ScriptedSnmpAgent::Serve() {
    // Larger than the biggest UDP payload, so no datagram is cut short.
    std::array<char, 65536> buffer{};
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // The stop descriptor is looked at before the socket, so once it is signalled, datagrams
        // still queued are neither recorded nor answered.
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            continue;
        }
        const auto request = Decode(std::string(buffer.data(), static_cast<std::size_t>(got)));
        ScriptedAnswer answer;
        std::vector<ForgedAnswer> forged;
        {
            const std::lock_guard lock(m_mutex);
            if (request) {
                m_requests.push_back(*request);
            } else {
                // A datagram that cannot be decoded is still counted, with its raw bytes and the
                // default fields, such as version -1. It gets no answer.
                ReceivedRequest garbled;
                garbled.bytes.assign(buffer.data(), static_cast<std::size_t>(got));
                m_requests.push_back(garbled);
            }
            // Both scripts are copied so that the sending below runs without the lock and does not
            // hold up the test thread.
            answer = m_answer;
            forged = m_forged;
        }
        m_arrived.notify_all();
        if (!request) {
            continue;
        }
        // Forgeries leave before the real reply, so the asker has to reject them while still
        // waiting. They are sent even when the scripted answer is silent.
        for (const ForgedAnswer& forgery : forged) {
            SendForged(*request, forgery, from);
        }
        if (answer.silent) {
            continue;
        }
        const std::string reply = Encode(*request, answer);
        ::sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 fromLength);
    }
}

}  // namespace plinvar::test
