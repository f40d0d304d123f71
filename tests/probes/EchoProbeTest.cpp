#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

#include "ProbeTestSupport.h"
#include "fakes/ChildProcess.h"
#include "fakes/TestAddress.h"
#include "platform/StopSignal.h"
#include "probes/EchoProbe.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPingGroupRange = "/proc/sys/net/ipv4/ping_group_range";

struct CapturedRequest {
    int timeToLive = -1;
    int totalLength = -1;
};

// Reads what a raw ICMP socket saw and picks our echo request to 127.0.0.1 by its sequence.
std::optional<CapturedRequest> FindRequest(int captureFd, std::uint16_t sequence) {
    std::array<std::uint8_t, 1500> packet{};
    for (;;) {
        const ssize_t got = ::recv(captureFd, packet.data(), packet.size(), MSG_DONTWAIT);
        if (got < 0) {
            return std::nullopt;
        }
        const std::size_t ipHeader = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (static_cast<std::size_t>(got) < ipHeader + 8) {
            continue;
        }
        const std::uint8_t* icmp = packet.data() + ipHeader;
        const int seq = icmp[6] << 8 | icmp[7];
        if (icmp[0] == 8 && seq == sequence && packet[16] == 127 && packet[19] == 1) {
            return CapturedRequest{packet[8], packet[2] << 8 | packet[3]};
        }
    }
}

class EchoProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::RunningAsRoot()) {
            GTEST_SKIP() << "ICMP sockets need root here (ping_group_range excludes us)";
        }
    }
};

TEST_F(EchoProbeTest, LoopbackAnswersAndAttemptsLeaveNoDescriptorOpen) {
    EchoProbe probe;
    OpenEchoProbe(probe);
    ASSERT_TRUE(probe.available);

    StopSignal stop;  // holds a descriptor of its own, so made before counting
    const int before = test::OpenDescriptorCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(EchoOnce(probe, test::Address("127.0.0.1"))) << "attempt " << i;
    }
    stop.Raise();
    EXPECT_FALSE(EchoOnce(probe, test::Address("127.0.0.1"), &stop));
    EXPECT_EQ(test::OpenDescriptorCount(), before);

    CloseEchoProbe(probe);
    EXPECT_FALSE(probe.available);
    EXPECT_FALSE(EchoOnce(probe, test::Address("127.0.0.1")));
}

// Each socket the system may grant, made the only one possible in a namespace of its own;
// where the probe answers, a capture shows what left: time to live 255, no data.
TEST_F(EchoProbeTest, UsesWhicheverIcmpSocketTheSystemGrants) {
    struct Case {
        const char* name;
        const char* pingGroupRange;
        bool dropRawCapability;
        EchoSocketKind expectedKind;
    };
    const Case cases[] = {
        {"datagram socket allowed", "0 2147483647", false, EchoSocketKind::Datagram},
        {"raw socket only", "1 0", false, EchoSocketKind::Raw},
        {"neither", "1 0", true, EchoSocketKind::None},
    };
    const std::string rootRange = test::ReadFile(kPingGroupRange);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = test::RunInOwnNetworkNamespace([&] {
            ASSERT_TRUE(test::WriteFile(kPingGroupRange, c.pingGroupRange));
            const int capture = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            ASSERT_GE(capture, 0);
            if (c.dropRawCapability) {
                ASSERT_TRUE(test::DropRawSocketCapability());
            }
            EchoProbe probe;
            OpenEchoProbe(probe);
            EXPECT_EQ(probe.kind, c.expectedKind);
            EXPECT_EQ(probe.available, c.expectedKind != EchoSocketKind::None);
            const bool answered = EchoOnce(probe, test::Address("127.0.0.1"));
            EXPECT_EQ(answered, probe.available);
            if (answered) {
                const auto request = FindRequest(capture, probe.sequence);
                ASSERT_TRUE(request.has_value());
                EXPECT_EQ(request->timeToLive, 255);
                EXPECT_EQ(request->totalLength, 20 + 8);  // IP and ICMP headers, no data
            }
            CloseEchoProbe(probe);
            ::close(capture);
        });
        if (!why.empty()) {
            GTEST_SKIP() << "no network namespace: " << why;
        }
    }
    EXPECT_EQ(test::ReadFile(kPingGroupRange), rootRange);
}

// A device in a network namespace of the test's own, behind a veth pair: it answers while
// its end is up, and not once its end is down.
class EchoDeviceNamespace : public EchoProbeTest {
protected:
    void SetUp() override {
        EchoProbeTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        const int pid = static_cast<int>(::getpid());
        m_namespace = "plvp" + std::to_string(pid);
        m_hostLink = "plvh" + std::to_string(pid);
        m_deviceLink = "plvd" + std::to_string(pid);
        // The probes' namespaces use 10.200.2.0/24 in /29 slots. The guard route keeps the
        // slot's addresses on this machine whatever becomes of the veth; adding it also
        // claims the slot, so test programs running side by side take different ones.
        const std::string prefix = "10.200.2.";
        int base = -1;
        for (int i = 0; i < 32 && base < 0; ++i) {
            const int slot = 8 * ((pid + i) % 32);
            m_guard = prefix + std::to_string(slot) + "/29";
            if (test::Shell("ip route add prohibit " + m_guard + " metric 4000 2>/dev/null")) {
                base = slot;
            }
        }
        if (base < 0) {
            GTEST_SKIP() << "cannot add a guard route for 10.200.2.0/24 here";
        }
        m_guardAdded = true;
        m_device = prefix + std::to_string(base + 2);
        m_unrouted = prefix + std::to_string(base + 5);
        if (!test::Shell("ip netns add " + m_namespace)) {
            GTEST_SKIP() << "cannot make network namespaces here";
        }
        m_namespaceAdded = true;
        const std::string host = prefix + std::to_string(base + 1) + "/30";
        ASSERT_TRUE(test::Shell("ip link add " + m_hostLink + " type veth peer name " +
                                m_deviceLink + " netns " + m_namespace));
        ASSERT_TRUE(test::Shell("ip addr add " + host + " dev " + m_hostLink));
        ASSERT_TRUE(test::Shell("ip link set " + m_hostLink + " up"));
        ASSERT_TRUE(test::Shell("ip -n " + m_namespace + " addr add " + m_device + "/30 dev " +
                                m_deviceLink));
        ASSERT_TRUE(test::Shell("ip -n " + m_namespace + " link set lo up"));
        ASSERT_TRUE(test::Shell("ip -n " + m_namespace + " link set " + m_deviceLink + " up"));
    }
    void TearDown() override {
        if (m_namespaceAdded) {
            test::Shell("ip link del " + m_hostLink + " 2>/dev/null");
            test::Shell("ip netns del " + m_namespace);
        }
        if (m_guardAdded) {
            test::Shell("ip route del prohibit " + m_guard + " metric 4000");
        }
    }
    void DeviceDown() {
        ASSERT_TRUE(test::Shell("ip -n " + m_namespace + " link set " + m_deviceLink + " down"));
    }

    std::string m_namespace, m_hostLink, m_deviceLink, m_guard, m_device, m_unrouted;
    bool m_guardAdded = false;
    bool m_namespaceAdded = false;
};

TEST_F(EchoDeviceNamespace, DeviceThatIsDownDoesNotAnswer) {
    EchoProbe probe;
    OpenEchoProbe(probe);
    ASSERT_TRUE(probe.available);
    ASSERT_TRUE(EchoOnce(probe, test::Address(m_device)))
        << "the device in the namespace should answer";

    DeviceDown();
    EXPECT_FALSE(EchoOnce(probe, test::Address(m_device)));
    // A send the routing refuses is not answered either.
    EXPECT_FALSE(EchoOnce(probe, test::Address(m_unrouted)));
}

TEST_F(EchoDeviceNamespace, StopEndsAnAttemptAtOnce) {
    EchoProbe probe;
    OpenEchoProbe(probe);
    ASSERT_TRUE(probe.available);
    DeviceDown();
    // So long that only the stop can end the attempt within the test's time.
    probe.timeout = std::chrono::hours(1);
    StopSignal stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        stop.Raise();
    });
    EXPECT_FALSE(EchoOnce(probe, test::Address(m_device), &stop));
    stopper.join();
}

}  // namespace
}  // namespace plinvar
