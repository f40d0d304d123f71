#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ProbeTestSupport.h"
#include "fakes/ChildProcess.h"
#include "platform/EchoSocket.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;

std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum +=
            static_cast<std::uint32_t>(bytes[i] << 8) + (i + 1 < bytes.size() ? bytes[i + 1] : 0u);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// What a fake host on loopback sends back when it sees our echo request.
enum class Answer {
    Reply,               // a proper echo reply
    WrongSequence,       // an echo reply with another sequence number
    WrongIdentifier,     // an echo reply with another identifier
    Unreachable,         // host unreachable, quoting our request
    UnreachableForOther  // host unreachable, quoting a request that is not ours
};

// Watches loopback for one echo request to 127.0.0.1 and answers it, as `from`, the scripted
// way. The kernel's own echo answer must be switched off in the namespace.
class FakeEchoHost {
public:
    FakeEchoHost(Answer answer, const char* from) : m_answer(answer) {
        m_capture = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_sender = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        m_ok = m_capture >= 0 && m_sender >= 0 &&
               ::bind(m_sender, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        if (m_ok) {
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~FakeEchoHost() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_capture);
        ::close(m_sender);
    }
    bool Ok() const { return m_ok; }
    // Waits for the host to finish; true when it saw a request and answered.
    bool Answered() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_answered;
    }

private:
    void Serve() {
        std::array<std::uint8_t, 1500> packet{};
        for (;;) {
            pollfd fd{m_capture, POLLIN, 0};
            if (::poll(&fd, 1, 2000) <= 0) {
                return;
            }
            const ssize_t got = ::recv(m_capture, packet.data(), packet.size(), 0);
            const std::size_t ipHeader = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
            if (got < static_cast<ssize_t>(ipHeader + 8) || packet[ipHeader] != 8) {
                continue;  // not an echo request
            }
            const std::uint8_t* request = packet.data() + ipHeader;
            std::vector<std::uint8_t> out;
            if (m_answer == Answer::Unreachable || m_answer == Answer::UnreachableForOther) {
                out = {3, 1, 0, 0, 0, 0, 0, 0};
                out.insert(out.end(), packet.data(), packet.data() + ipHeader + 8);
                if (m_answer == Answer::UnreachableForOther) {
                    out[8 + ipHeader + 7] ^= 0x01;  // the quoted sequence number
                }
            } else {
                out = {0, 0, 0, 0, request[4], request[5], request[6], request[7]};
                if (m_answer == Answer::WrongSequence) {
                    out[7] ^= 0x01;
                }
                if (m_answer == Answer::WrongIdentifier) {
                    out[5] ^= 0x01;
                }
            }
            const std::uint16_t sum = Checksum(out);
            out[2] = static_cast<std::uint8_t>(sum >> 8);
            out[3] = static_cast<std::uint8_t>(sum);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            m_answered = ::sendto(m_sender, out.data(), out.size(), 0,
                                  reinterpret_cast<sockaddr*>(&to), sizeof to) > 0;
            return;
        }
    }

    Answer m_answer;
    int m_capture = -1;
    int m_sender = -1;
    bool m_ok = false;
    std::atomic<bool> m_answered{false};
    std::thread m_thread;
};

// Only an echo reply from the address we asked, to our very request, counts; an error
// about our request ends the attempt at once; everything else waits out the time-out.
TEST(EchoSocket, CountsOnlyTheMatchingReplyFromTheDestination) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "raw ICMP sockets and network namespaces need root";
    }
    struct Case {
        const char* name;
        Answer answer;
        const char* from;
        EchoOutcome expected;
    };
    const Case cases[] = {
        {"reply from the destination", Answer::Reply, "127.0.0.1", EchoOutcome::Reply},
        {"reply from another host", Answer::Reply, "127.0.0.2", EchoOutcome::TimedOut},
        {"reply to another sequence", Answer::WrongSequence, "127.0.0.1", EchoOutcome::TimedOut},
        {"reply to another identifier", Answer::WrongIdentifier, "127.0.0.1",
         EchoOutcome::TimedOut},
        {"unreachable for our request", Answer::Unreachable, "127.0.0.3", EchoOutcome::Unreachable},
        {"unreachable for another request", Answer::UnreachableForOther, "127.0.0.3",
         EchoOutcome::TimedOut},
    };
    const std::string why = test::RunInOwnNetworkNamespace([&] {
        ASSERT_TRUE(test::WriteFile("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
        ASSERT_TRUE(test::WriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        for (const EchoSocketKind kind : {EchoSocketKind::Datagram, EchoSocketKind::Raw}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) +
                             (kind == EchoSocketKind::Raw ? " (raw)" : " (datagram)"));
                FakeEchoHost host(c.answer, c.from);
                ASSERT_TRUE(host.Ok());
                EchoRequest request;
                request.destination.s_addr = htonl(INADDR_LOOPBACK);
                request.sequence = 0x1234;
                request.timeout = 300ms;
                EXPECT_EQ(SendEcho(kind, request, nullptr), c.expected);
                EXPECT_TRUE(host.Answered()) << "the fake host saw no request";
            }
        }
    });
    if (!why.empty()) {
        GTEST_SKIP() << "no network namespace: " << why;
    }
}

}  // namespace
}  // namespace plinvar
