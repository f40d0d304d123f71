// The simulator against real clients (snmpget, tftp-hpa, curl, atftp) and a raw UDP client that
// plays the project's own upload client and hostile senders. Addresses 127.0.6.x only.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "DevsimProcess.h"
#include "devsim/DeviceSocket.h"
#include "devsim/ImageVersion.h"
#include "devsim/Simulator.h"
#include "devsim/TftpReceiver.h"
#include "fakes/AtftpdFixture.h"
#include "fakes/ChildProcess.h"
#include "fakes/TestAddress.h"
#include "platform/StopSignal.h"
#include "probes/EchoProbe.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

const int kTftpPort = test::DevsimTestPort(0);
const int kSnmpPort = test::DevsimTestPort(1);
constexpr const char* kClientAddress = "127.0.6.200";

// Lines the simulator reports, collected from its thread.
class EventLog {
public:
    void Add(const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }
    bool WaitFor(const std::string& part, int count = 1, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return CountLocked(part) >= count; });
    }
    int Count(const std::string& part) {
        std::lock_guard lock(m_mutex);
        return CountLocked(part);
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    int CountLocked(const std::string& part) const {
        int count = 0;
        for (const auto& line : m_lines) {
            count += line.find(part) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command; its standard output, and its errors too unless `errors` is false.
CommandResult RunCommand(const std::string& command, bool errors = true) {
    CommandResult result;
    FILE* pipe = ::popen((command + (errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        result.output += buffer;
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The firmware version as the real net-snmp client reads it; none when no answer came.
std::optional<std::string> SnmpGet(const std::string& address, const std::string& community,
                                   int port = kSnmpPort) {
    // Only the value: the client's notes on its persistent folder go to its error output.
    const auto result = RunCommand("snmpget -v2c -t 0.5 -r 1 -Oqv -c " + community + " " + address +
                                       ":" + std::to_string(port) + " .1.3.6.1.4.1.32473.1.1.1.3.0",
                                   false);
    if (result.status != 0) {
        return std::nullopt;
    }
    std::string value = result.output;
    while (!value.empty() && (value.back() == '\n' || value.back() == '"')) {
        value.pop_back();
    }
    if (!value.empty() && value.front() == '"') {
        value.erase(0, 1);
    }
    return value;
}

sockaddr_in Endpoint(const std::string& address, int port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    return endpoint;
}

// A bare UDP client on 127.0.6.200 that sends exactly what a test tells it.
class RawClient {
public:
    RawClient() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in local = Endpoint(kClientAddress, 0);
        ::bind(m_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    ~RawClient() { ::close(m_fd); }
    void Send(const std::string& packet, const sockaddr_in& to) {
        ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    std::optional<std::string> Receive(std::chrono::milliseconds timeout,
                                       sockaddr_in* from = nullptr) {
        pollfd fd{m_fd, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        std::string buffer(65536, '\0');
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t got = ::recvfrom(m_fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&source), &length);
        if (got < 0) {
            return std::nullopt;
        }
        if (from != nullptr) {
            *from = source;
        }
        buffer.resize(static_cast<std::size_t>(got));
        return buffer;
    }

private:
    int m_fd = -1;
};

std::string WriteRequest(const std::string& name, const std::string& mode = "octet") {
    return "\0\2"s + name + '\0' + mode + '\0';
}

std::string Data(std::uint16_t block, const std::string& bytes) {
    return std::string{'\0', '\3', static_cast<char>(block >> 8), static_cast<char>(block & 0xff)} +
           bytes;
}

bool IsError(const std::optional<std::string>& packet, std::uint16_t code,
             const std::string& part) {
    return packet && packet->size() >= 5 && (*packet)[1] == TFTP_ERROR &&
           (*packet)[3] == static_cast<char>(code) && packet->find(part) != std::string::npos;
}

// The text of an ERROR packet (or of anything else past its first four bytes).
std::string Message(const std::string& packet) {
    return packet.size() < 4 ? packet : packet.substr(4, packet.find('\0', 4) - 4);
}

// How a raw upload asks: plain, or with options it expects the device to take as asked.
struct RawMode {
    std::string options;  // after the mode in the write request
    std::size_t blockSize = 512;
    std::size_t window = 1;
};

const RawMode kWindowed{
    "blksize\0"
    "600\0windowsize\0"
    "3\0"s,
    600, 3};

bool IsOptionAck(const std::string& packet) {
    return packet.size() >= 2 && packet[0] == 0 && packet[1] == 6;
}

// Uploads the way the project's own client does: a window of blocks (one in plain mode) and
// its ACK, then an end packet after a final partial block. Returns how far it got: "ok", or
// what went wrong.
std::string RawUpload(RawClient& client, const std::string& address, const std::string& name,
                      const std::string& image, const RawMode& mode = {}) {
    client.Send(WriteRequest(name) + mode.options, Endpoint(address, kTftpPort));
    sockaddr_in transfer{};
    const auto first = client.Receive(2s, &transfer);
    if (!first) {
        return "no answer";
    }
    if (mode.options.empty() ? *first != BuildTftpAck(0) : !IsOptionAck(*first)) {
        return "refused: " + Message(*first);
    }
    const std::size_t size = mode.blockSize;
    const std::size_t blocks = image.size() / size + 1;
    for (std::size_t b = 1; b <= blocks; b += mode.window) {
        const std::size_t last = std::min(blocks, b + mode.window - 1);
        for (std::size_t n = b; n <= last; ++n) {
            client.Send(Data(static_cast<std::uint16_t>(n), image.substr((n - 1) * size, size)),
                        transfer);
        }
        const auto answer = client.Receive(2s);
        if (!answer) {
            return "no ack for block " + std::to_string(last);
        }
        if (*answer != BuildTftpAck(static_cast<std::uint16_t>(last))) {
            return "block " + std::to_string(last) + " answered: " + Message(*answer);
        }
    }
    if (image.size() % size != 0) {
        client.Send(Data(static_cast<std::uint16_t>(blocks), ""), transfer);
    }
    return "ok";
}

std::string Image(std::size_t length, const std::string& marker) {
    std::string image(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        image[i] = static_cast<char>((i * 31 + 7) & 0xff);
    }
    image.replace(length / 2, marker.size(), marker);
    return image;
}

class DevsimEndToEnd : public ::testing::Test {
protected:
    void Start(int count, std::map<int, FaultSetting> faults = {},
               std::chrono::milliseconds restart = 200ms,
               std::chrono::milliseconds transferIdle = 10s, bool tftpOptions = true) {
        SimulatorOptions options;
        options.tftpOptions = tftpOptions;
        options.count = count;
        ::inet_pton(AF_INET, "127.0.6.1", &options.first);
        options.tftpPort = kTftpPort;
        options.snmpPort = kSnmpPort;
        options.timings.restart = restart;
        options.timings.transferIdle = transferIdle;
        options.storeDir = m_dir.File("store");
        options.listPath = m_dir.File("devices.dlst");
        options.faults = std::move(faults);
        m_simulator = std::make_unique<Simulator>(
            options, [this](const std::string& line) { m_log.Add(line); });
        std::string error;
        ASSERT_TRUE(m_simulator->Open(error)) << error;
        m_thread = std::thread([this] { m_runResult = m_simulator->Run(m_stop); });
    }

    void TearDown() override {
        m_stop.Raise();
        if (m_thread.joinable()) {
            m_thread.join();
            EXPECT_TRUE(m_runResult);
        }
        // Whatever happened, no line gave a credential away.
        for (const auto& line : m_log.Lines()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("public"), std::string::npos) << line;
        }
    }

    void CheckEachFault(const RawMode& mode);
    void CheckRealClientsWithOptions(bool takesOptions);

    std::string Stored(const std::string& address) {
        return test::ReadFile(m_dir.File("store/" + address + ".bin"));
    }

    test::TempDir m_dir;
    EventLog m_log;
    StopSignal m_stop;
    std::unique_ptr<Simulator> m_simulator;
    std::thread m_thread;
    bool m_runResult = false;
};

TEST_F(DevsimEndToEnd, AnswersTheVersionQueryOnlyWithTheDevicesCommunity) {
    Start(2);
    EXPECT_EQ(SnmpGet("127.0.6.1", "public0"), "1.0.0");
    EXPECT_EQ(SnmpGet("127.0.6.2", "public1"), "1.0.1");
    EXPECT_EQ(SnmpGet("127.0.6.1", "public1"), std::nullopt);  // another device's community
    EXPECT_EQ(SnmpGet("127.0.6.2", "wrong"), std::nullopt);
}

TEST_F(DevsimEndToEnd, RealClientsUploadByteIdenticalImagesAndTheVersionChangesAfterTheRestart) {
    Start(2);
    struct Case {
        const char* client;
        std::string address;
        std::string command;  // LOCAL stands for the image file
        std::string image;
        std::string newVersion;
    };
    const std::string hashed = Image(1024, "");  // whole blocks: ends with an empty DATA
    const Case cases[] = {
        {"tftp-hpa", "127.0.6.1",
         "tftp -m binary 127.0.6.1 " + std::to_string(kTftpPort) + " -c put LOCAL admin_secret0",
         Image(100000, "VERSION=2.5.0-beta\n"), "2.5.0-beta"},
        {"curl", "127.0.6.2",
         "curl -sS --tftp-no-options -T LOCAL tftp://127.0.6.2:" + std::to_string(kTftpPort) +
             "/admin_secret1",
         hashed, VersionFromImage(hashed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.client);
        const std::string local = m_dir.File(std::string(c.client) + ".bin");
        ASSERT_TRUE(test::WriteFile(local, c.image));
        std::string command = c.command;
        command.replace(command.find("LOCAL"), 5, local);
        const auto result = RunCommand(command);
        EXPECT_EQ(result.status, 0) << result.output;
        ASSERT_TRUE(m_log.WaitFor(c.address + ": back, version " + c.newVersion));
        EXPECT_EQ(Stored(c.address), c.image);
        EXPECT_EQ(m_log.Count(c.address + ": image stored, " + std::to_string(c.image.size()) +
                              " bytes, version " + c.newVersion),
                  1);
        EXPECT_EQ(SnmpGet(c.address, c.address == "127.0.6.1" ? "public0" : "public1"),
                  c.newVersion);
    }
}

TEST_F(DevsimEndToEnd, StaysSilentWhileRestartingAndTakesTheClientsEndPacket) {
    Start(1, {}, 60s);
    RawClient client;
    const std::string image = Image(1000, "VERSION=3.1");
    ASSERT_EQ(RawUpload(client, "127.0.6.1", "admin_secret0", image), "ok");
    ASSERT_TRUE(m_log.WaitFor("127.0.6.1: restarting for 60 s"));
    EXPECT_EQ(Stored("127.0.6.1"), image);           // the end packet added nothing
    EXPECT_EQ(client.Receive(300ms), std::nullopt);  // and got no answer
    EXPECT_EQ(SnmpGet("127.0.6.1", "public0"), std::nullopt);
    client.Send(WriteRequest("admin_secret0"), Endpoint("127.0.6.1", kTftpPort));
    EXPECT_EQ(client.Receive(500ms), std::nullopt);
}

// As a real device does, a restarting one stops answering ICMP echo and answers again once
// it is back; one that never comes back stays silent; the others answer all along.
TEST_F(DevsimEndToEnd, GoesSilentToEchoOnlyWhileRestarting) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: an nftables table and ICMP echo";
    }
    Start(3, {{2, {DeviceFault::NeverBack, 0ms}}}, 3s);
    ASSERT_EQ(m_log.Count("ICMP echo: restarting devices do not answer"), 1)
        << m_log.Lines().front();
    EchoProbe probe;
    OpenEchoProbe(probe);
    ASSERT_TRUE(probe.available);
    probe.timeout = 500ms;
    const char* addresses[] = {"127.0.6.1", "127.0.6.2", "127.0.6.3"};
    auto answering = [&] {
        std::string seen;
        for (const char* address : addresses) {
            seen += EchoOnce(probe, test::Address(address)) ? '1' : '0';
        }
        return seen;
    };
    EXPECT_EQ(answering(), "111");

    RawClient client;
    ASSERT_EQ(RawUpload(client, "127.0.6.3", "admin_secret2", Image(1000, "VERSION=4.0")), "ok");
    ASSERT_EQ(RawUpload(client, "127.0.6.1", "admin_secret0", Image(1000, "VERSION=4.0")), "ok");
    ASSERT_TRUE(m_log.WaitFor("127.0.6.1: restarting for 3 s"));
    EXPECT_EQ(answering(), "010");
    ASSERT_TRUE(m_log.WaitFor("127.0.6.1: back, version 4.0", 1, 10s));
    EXPECT_EQ(answering(), "110");
    CloseEchoProbe(probe);
}

TEST_F(DevsimEndToEnd, RefusesRequestsWithAnErrorFromAPortOfItsOwn) {
    Start(1);
    struct Case {
        std::string request;
        std::uint16_t code;
        std::string message;
        std::string event;
    };
    const Case cases[] = {
        {WriteRequest("admin_wrong"), 2, "wrong file name", "refused (wrong file name)"},
        {WriteRequest("secret0"), 2, "wrong file name", "refused (wrong file name)"},
        {WriteRequest("admin_secret0", "netascii"), 0, "octet", "refused (not octet mode)"},
        {"\0\1admin_secret0\0octet\0"s, 2, "only takes write requests", "refused (read request)"},
    };
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const int before = m_log.Count(c.event);
        client.Send(c.request, Endpoint("127.0.6.1", kTftpPort));
        sockaddr_in from{};
        const auto answer = client.Receive(2s, &from);
        EXPECT_TRUE(IsError(answer, c.code, c.message)) << (answer ? answer->substr(4) : "none");
        EXPECT_NE(ntohs(from.sin_port), kTftpPort);
        EXPECT_TRUE(m_log.WaitFor(c.event, before + 1));
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("store/127.0.6.1.bin")));
    EXPECT_EQ(SnmpGet("127.0.6.1", "public0"), "1.0.0");
}

// Every fault shows the same in plain mode and with options.
void DevsimEndToEnd::CheckEachFault(const RawMode& mode) {
    Start(6, {{0, {DeviceFault::WrongPassword}},
              {1, {DeviceFault::NoAnswer}},
              {2, {DeviceFault::ErrorMidData}},
              {3, {DeviceFault::NeverBack}},
              {4, {DeviceFault::NeverApplies}},
              {5, {DeviceFault::LateReboot, 3s}}});
    const std::string image = Image(3000, "VERSION=9.0");
    struct Case {
        std::string address;
        std::string password;
        std::string outcome;
        bool stored;
    };
    const Case cases[] = {
        {"127.0.6.1", "secret0", "refused: Access violation: wrong password", false},
        {"127.0.6.2", "secret1", "no answer", false},
        {"127.0.6.3", "secret2", "block 3 answered: simulated flash failure", false},
        {"127.0.6.4", "secret3", "ok", true},
        {"127.0.6.5", "secret4", "ok", true},
        {"127.0.6.6", "secret5", "ok", true},
    };
    RawClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(RawUpload(client, c.address, "admin_" + c.password, image, mode), c.outcome);
        if (c.stored) {
            EXPECT_TRUE(m_log.WaitFor(c.address + ": image stored"));
        }
        EXPECT_EQ(std::filesystem::exists(m_dir.File("store/" + c.address + ".bin")), c.stored);
    }
    // The last one runs its old version on for a while after the upload.
    EXPECT_EQ(SnmpGet("127.0.6.6", "public5"), "1.0.5");
    EXPECT_EQ(m_log.Count("127.0.6.6: restarting for"), 0);
    EXPECT_TRUE(m_log.WaitFor("127.0.6.4: restarting, never coming back"));
    EXPECT_TRUE(m_log.WaitFor("127.0.6.3: transfer failed (simulated flash failure)"));
    // The faulty devices that took no image still report their first version; the one
    // that never comes back answers nothing, also well after its restart time.
    EXPECT_EQ(SnmpGet("127.0.6.1", "public0"), "1.0.0");
    EXPECT_EQ(SnmpGet("127.0.6.2", "public1"), "1.0.1");
    EXPECT_EQ(SnmpGet("127.0.6.3", "public2"), "1.0.2");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(SnmpGet("127.0.6.4", "public3"), std::nullopt);
    EXPECT_EQ(RawUpload(client, "127.0.6.4", "admin_secret3", image, mode), "no answer");
    EXPECT_EQ(m_log.Count("127.0.6.4: back"), 0);

    // One takes the image and comes back with its old version; the late one restarts into
    // the new one in the end.
    EXPECT_TRUE(m_log.WaitFor("127.0.6.5: back, version 1.0.4"));
    EXPECT_EQ(SnmpGet("127.0.6.5", "public4"), "1.0.4");
    EXPECT_TRUE(m_log.WaitFor("127.0.6.6: back, version 9.0"));
    EXPECT_EQ(SnmpGet("127.0.6.6", "public5"), "9.0");
}

TEST_F(DevsimEndToEnd, SimulatesEachFaultOnItsOwnDevice) {
    CheckEachFault({});
}

TEST_F(DevsimEndToEnd, SimulatesEachFaultWithOptionsToo) {
    CheckEachFault(kWindowed);
}

TEST_F(DevsimEndToEnd, RepeatedNewerAndAbandonedWriteRequests) {
    Start(1, {}, 200ms, 300ms);
    const auto device = Endpoint("127.0.6.1", kTftpPort);
    RawClient first;
    first.Send(WriteRequest("admin_secret0"), device);
    sockaddr_in firstTransfer{};
    ASSERT_EQ(first.Receive(2s, &firstTransfer), BuildTftpAck(0));
    // A repeated request (our ACK 0 lost) is acknowledged again from the same port.
    first.Send(WriteRequest("admin_secret0"), device);
    sockaddr_in again{};
    EXPECT_EQ(first.Receive(2s, &again), BuildTftpAck(0));
    EXPECT_TRUE(SameSocketAddress(again, firstTransfer));

    // A newer client takes over from the one that stalled; the stalled one's data is lost.
    RawClient second;
    second.Send(WriteRequest("admin_secret0"), device);
    sockaddr_in secondTransfer{};
    ASSERT_EQ(second.Receive(2s, &secondTransfer), BuildTftpAck(0));
    EXPECT_FALSE(SameSocketAddress(secondTransfer, firstTransfer));
    EXPECT_TRUE(m_log.WaitFor("transfer abandoned"));
    first.Send(Data(1, "old"), firstTransfer);
    EXPECT_EQ(first.Receive(300ms), std::nullopt);

    // The newer one goes silent too: the device gives it up after the idle time.
    EXPECT_TRUE(m_log.WaitFor("127.0.6.1: transfer failed (client silent)"));
    second.Send(Data(1, "late"), secondTransfer);
    EXPECT_EQ(second.Receive(300ms), std::nullopt);
    EXPECT_EQ(RawUpload(second, "127.0.6.1", "admin_secret0", "fresh"), "ok");
    ASSERT_TRUE(m_log.WaitFor("127.0.6.1: image stored, 5 bytes"));
    EXPECT_EQ(Stored("127.0.6.1"), "fresh");
}

TEST_F(DevsimEndToEnd, HostileDatagramsLeaveTheDeviceWorking) {
    Start(1);
    RawClient hostile;
    const std::string junk[] = {
        ""s,
        "\0"s,
        "\0\2"s,
        "\0\2admin_secret0"s,
        "\0\3\0\1data"s,
        "\0\4\0\0"s,
        "\0\5\0\0"s,
        "\x30\x82\xff\xff"s,
        std::string(65000, '\xff'),
        "\0\2"s + std::string(60000, 'a') + '\0' + "octet" + '\0',
    };
    for (const auto& packet : junk) {
        hostile.Send(packet, Endpoint("127.0.6.1", kTftpPort));
        hostile.Send(packet, Endpoint("127.0.6.1", kSnmpPort));
    }
    // A transfer carries on through junk on its own port, from its client or anyone else;
    // none of it earns an answer, so the next packet the client sees is its ACK.
    RawClient client;
    client.Send(WriteRequest("admin_secret0"), Endpoint("127.0.6.1", kTftpPort));
    sockaddr_in transfer{};
    ASSERT_EQ(client.Receive(2s, &transfer), BuildTftpAck(0));
    const std::string transferJunk[] = {
        ""s, "\0"s, "\0\3\0"s, "\0\4\0\0"s, Data(7, "x"), Data(0, "x"), std::string(65000, '\0'),
    };
    for (const auto& packet : transferJunk) {
        client.Send(packet, transfer);
    }
    hostile.Send(Data(1, "intruder"), transfer);
    client.Send(Data(1, "short"), transfer);
    EXPECT_EQ(client.Receive(2s), BuildTftpAck(1));
    ASSERT_TRUE(m_log.WaitFor("127.0.6.1: back, version"));
    EXPECT_EQ(Stored("127.0.6.1"), "short");
    EXPECT_EQ(SnmpGet("127.0.6.1", "public0"), VersionFromImage("short"));
}

// The first answer to write requests with options: the OACK names what the device takes,
// lowered to its limits and never raised; nothing taken is a plain ACK 0; an announced
// image beyond what it stores is refused. Each request comes from a client of its own and
// replaces the transfer before it.
TEST_F(DevsimEndToEnd, AnswersOptionsWithWhatItTakes) {
    Start(1);
    struct Case {
        std::string options;
        std::string answer;
    };
    const Case cases[] = {
        {"blksize\0"
         "1428\0windowsize\0"
         "16\0tsize\0"
         "300000\0"s,
         "\0\6blksize\0"
         "1428\0windowsize\0"
         "16\0tsize\0"
         "300000\0"s},
        {"BLKSIZE\0"
         "65465\0windowsize\0"
         "65535\0timeout\0"
         "3\0"s,
         "\0\6blksize\0"
         "65464\0windowsize\0"
         "64\0"s},
        {"blksize\0"
         "8\0windowsize\0"
         "1\0"s,
         "\0\6blksize\0"
         "8\0windowsize\0"
         "1\0"s},
        {"timeout\0"
         "3\0blksize\0"
         "7\0"s,
         BuildTftpAck(0)},
        {""s, BuildTftpAck(0)},
        {"tsize\0"
         "40000000\0blksize\0"
         "1428\0"s,
         BuildTftpError(3, "Disk full or allocation exceeded")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Message(c.answer));
        RawClient client;
        client.Send(WriteRequest("admin_secret0") + c.options, Endpoint("127.0.6.1", kTftpPort));
        sockaddr_in from{};
        EXPECT_EQ(client.Receive(2s, &from), c.answer);
        EXPECT_NE(ntohs(from.sin_port), kTftpPort);
        if (IsOptionAck(c.answer)) {
            // The OACK was lost: the repeated request gets it again, from the same port.
            client.Send(WriteRequest("admin_secret0") + c.options,
                        Endpoint("127.0.6.1", kTftpPort));
            sockaddr_in again{};
            EXPECT_EQ(client.Receive(2s, &again), c.answer);
            EXPECT_TRUE(SameSocketAddress(again, from));
        }
    }
    EXPECT_TRUE(m_log.WaitFor("127.0.6.1: write request refused (announced image too large)"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("store/127.0.6.1.bin")));
}

// Windows of four 100-byte blocks with a block lost and one copied on the way: each window
// is acknowledged at its end, the gap and the copy draw an ACK of where the device stands,
// and the image is stored whole.
TEST_F(DevsimEndToEnd, TakesWindowsThroughLossAndCopies) {
    Start(1);
    const std::string image = Image(950, "VERSION=4.4");
    RawClient client;
    client.Send(WriteRequest("admin_secret0") +
                    "blksize\0"
                    "100\0windowsize\0"
                    "4\0"s,
                Endpoint("127.0.6.1", kTftpPort));
    sockaddr_in transfer{};
    const auto optionAck = client.Receive(2s, &transfer);
    ASSERT_TRUE(optionAck && IsOptionAck(*optionAck));
    struct Round {
        std::vector<std::uint16_t> sent;
        std::uint16_t acknowledged;
    };
    const Round rounds[] = {
        {{1, 2, 3, 4}, 4}, {{5, 7, 8}, 5},  // block 6 lost
        {{6, 7, 8, 9}, 9},                  // sent again from 6
        {{9}, 9},                           // a copy of block 9
        {{10}, 10},                         // the short final block
    };
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.acknowledged);
        for (const std::uint16_t n : round.sent) {
            client.Send(Data(n, image.substr((n - 1u) * 100u, 100)), transfer);
        }
        EXPECT_EQ(client.Receive(2s), BuildTftpAck(round.acknowledged));
        EXPECT_EQ(client.Receive(100ms), std::nullopt);  // one ACK each round, no more
    }
    ASSERT_TRUE(m_log.WaitFor("127.0.6.1: image stored, 950 bytes, version 4.4"));
    EXPECT_EQ(Stored("127.0.6.1"), image);
}

// Real clients with options: curl with large blocks, atftp (unpacked by
// scripts/unpack-atftp.sh) with windows. Against devices without option support the same
// commands fall back to plain TFTP and still deliver.
void DevsimEndToEnd::CheckRealClientsWithOptions(bool takesOptions) {
    Start(2, {}, 200ms, 10s, takesOptions);
    const std::string port = std::to_string(kTftpPort);
    struct Case {
        std::string address;
        std::string command;
        std::string accepted;  // how a device with options took the request
    };
    const Case cases[] = {
        {"127.0.6.2",
         "curl -sS --tftp-blksize 1428 -T LOCAL tftp://127.0.6.2:" + port + "/admin_secret1",
         "blocks of 1428 bytes, windows of 1"},
        {"127.0.6.1",
         "ATFTP --option 'blksize 1428' --option 'windowsize 16' --option tsize -p -l LOCAL "
         "-r admin_secret0 127.0.6.1 " +
             port,
         "blocks of 1428 bytes, windows of 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string image = Image(300000, "VERSION=7." + c.address.substr(8) + "\n");
        const std::string version = VersionFromImage(image);
        const std::string local = m_dir.File("image.bin");
        ASSERT_TRUE(test::WriteFile(local, image));
        std::string command = c.command;
        command.replace(command.find("LOCAL"), 5, local);
        if (const auto atftp = command.find("ATFTP"); atftp != std::string::npos) {
            if (test::AtftpdFixture::ClientProgram().empty()) {
                GTEST_SKIP() << "atftp is not unpacked: run scripts/unpack-atftp.sh";
            }
            command.replace(atftp, 5, test::AtftpdFixture::ClientProgram());
        }
        const auto result = RunCommand(command);
        EXPECT_EQ(result.status, 0) << result.output;
        const auto lines = m_log.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&c](const std::string& line) {
                                    return line.find(c.address + ": write request accepted") !=
                                               std::string::npos &&
                                           line.ends_with(c.accepted);
                                }),
                  takesOptions ? 1 : 0);
        EXPECT_EQ(m_log.Count(c.address + ": options in the write request ignored"),
                  takesOptions ? 0 : 1);
        ASSERT_TRUE(m_log.WaitFor(c.address + ": back, version " + version));
        EXPECT_TRUE(Stored(c.address) == image);
    }
}

TEST_F(DevsimEndToEnd, RealClientsUploadWithOptions) {
    CheckRealClientsWithOptions(true);
}

TEST_F(DevsimEndToEnd, RealClientsFallBackWithoutOptionSupport) {
    CheckRealClientsWithOptions(false);
}

// The program itself: list file, event lines without credentials, clean exit on SIGTERM.
TEST(DevsimProgram, WritesTheListServesAndExitsCleanlyOnSigterm) {
    test::TempDir dir;
    const std::string list = dir.File("devices.dlst");
    const std::string out = dir.File("out.txt");
    test::DevsimProcess program;
    ASSERT_TRUE(program.Start({"--count", "2", "--first", "127.0.6.40", "--tftp-port",
                               std::to_string(test::DevsimTestPort(2)), "--snmp-port",
                               std::to_string(test::DevsimTestPort(3))},
                              list, out));
    EXPECT_EQ(test::ReadFile(list).substr(test::ReadFile(list).find('\n') + 1),
              "127.0.6.40:simulated device 0:public0:secret0\n"
              "127.0.6.41:simulated device 1:public1:secret1\n");
    EXPECT_EQ(SnmpGet("127.0.6.41", "public1", test::DevsimTestPort(3)), "1.0.1");
    EXPECT_EQ(program.Stop(), 0);
    const std::string printed = test::ReadFile(out);
    EXPECT_NE(printed.find("device 1 127.0.6.41: ready, version 1.0.1"), std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos);
    EXPECT_EQ(printed.find("public"), std::string::npos);
}

// The list of credentials is born private and never written through a name someone planted
// beside it: a link where the program once wrote its fixed "LIST.part" leads nowhere new,
// and the list is a file of its own, open to its owner only whatever the umask.
TEST(DevsimProgram, WritesItsListPrivatelyThroughANameOfItsOwn) {
    test::TempDir dir;
    const std::string list = dir.File("devices.dlst");
    const std::string victim = dir.File("victim");
    ASSERT_TRUE(test::WriteFile(victim, "precious\n"));
    ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (list + ".part").c_str()), 0);
    const mode_t umask = ::umask(0);
    test::DevsimProcess program;
    const bool started = program.Start({"--count", "1", "--first", "127.0.6.45", "--tftp-port",
                                        std::to_string(test::DevsimTestPort(2)), "--snmp-port",
                                        std::to_string(test::DevsimTestPort(3))},
                                       list, dir.File("out.txt"));
    ::umask(umask);
    ASSERT_TRUE(started);
    EXPECT_EQ(program.Stop(), 0);

    EXPECT_EQ(test::ReadFile(victim), "precious\n");
    struct stat status {};
    ASSERT_EQ(::lstat(victim.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat(list.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_NE(test::ReadFile(list).find("127.0.6.45:simulated device 0:public0:secret0\n"),
              std::string::npos);
    // Nothing left beside it but what was there.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"devices.dlst", "devices.dlst.part", "out.txt", "victim"}));
}

// The echo table goes with the program, whether it ends on SIGTERM or is killed outright.
TEST(DevsimProgram, RemovesItsEchoTableWhenItEnds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: an nftables table";
    }
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        test::TempDir dir;
        const std::string out = dir.File("out.txt");
        test::DevsimProcess program;
        ASSERT_TRUE(program.Start({"--count", "1", "--first", "127.0.6.50", "--tftp-port",
                                   std::to_string(test::DevsimTestPort(4)), "--snmp-port",
                                   std::to_string(test::DevsimTestPort(5))},
                                  dir.File("devices.dlst"), out));
        const std::string table = "table ip plinvar-devsim-" + std::to_string(program.Pid());
        EXPECT_NE(test::ReadFile(out).find("(nftables " + table + ", removed on exit)"),
                  std::string::npos)
            << test::ReadFile(out);
        EXPECT_NE(RunCommand("nft list tables").output.find(table + "\n"), std::string::npos);
        if (signal == SIGKILL) {
            ::kill(program.Pid(), SIGKILL);
        }
        program.Stop();
        EXPECT_EQ(RunCommand("nft list tables").output.find(table + "\n"), std::string::npos);
    }
}

// Without cap_net_admin the devices still serve, and the first line says why restarting ones
// keep answering echo (no note of the nftables library's own on standard error).
TEST(DevsimProgram, WithoutNetAdminServesAndSaysEchoIsAnsweredThroughout) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to take the capability away";
    }
    // Still root, but without cap_net_admin from the start.
    const auto result = RunCommand(
        "timeout -s INT 2 setpriv --bounding-set=-net_admin "
        "--inh-caps=-net_admin " PLINVAR_DEVSIM_PROGRAM
        " --count 1 --first 127.0.6.60 --tftp-port " +
        std::to_string(test::DevsimTestPort(8)) + " --snmp-port " +
        std::to_string(test::DevsimTestPort(9)));
    EXPECT_EQ(result.output,
              "ICMP echo: the kernel answers for every device, restarting ones too (nftables "
              "needs root or cap_net_admin)\n"
              "device 0 127.0.6.60: ready, version 1.0.0\n"
              "stopped\n");
}

// Lowers this process's soft limit on open files, as a login shell's 1,024 does, so that a
// child started meanwhile inherits it; puts the limit back when it goes.
class LowDescriptorLimit {
public:
    explicit LowDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = std::min(soft, m_saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    LowDescriptorLimit(const LowDescriptorLimit&) = delete;
    LowDescriptorLimit& operator=(const LowDescriptorLimit&) = delete;

private:
    rlimit m_saved{};
};

// A thousand devices from one process, started under the usual soft limit of 1,024 open
// files, on addresses across four /24s (127.0.16.20 to 127.0.19.251).
TEST(DevsimProgram, ServesAThousandDevicesFromOneProcess) {
    test::TempDir dir;
    const std::string list = dir.File("devices.dlst");
    const std::string out = dir.File("out.txt");
    const int snmpPort = test::DevsimTestPort(7);
    test::DevsimProcess program;
    {
        const LowDescriptorLimit limit(1024);
        ASSERT_TRUE(program.Start(
            {"--count", "1000", "--first", "127.0.16.20", "--tftp-port",
             std::to_string(test::DevsimTestPort(6)), "--snmp-port", std::to_string(snmpPort)},
            list, out))
            << test::ReadFile(out);
    }
    EXPECT_EQ(SnmpGet("127.0.16.20", "public0", snmpPort), "1.0.0");
    EXPECT_EQ(SnmpGet("127.0.19.251", "public999", snmpPort), "1.0.999");
    EXPECT_EQ(program.Stop(), 0);
    EXPECT_NE(test::ReadFile(out).find("device 999 127.0.19.251: ready, version 1.0.999"),
              std::string::npos);
}

TEST(DevsimProgram, RefusesAddressesOffLoopbackWithOneLineAndAPointerToHelp) {
    const auto result =
        RunCommand(std::string(PLINVAR_DEVSIM_PROGRAM) + " --count=2 --first 192.168.1.20");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output,
              "plinvar-devsim: devices must stay on loopback addresses 127.0.0.0/8, so their "
              "traffic never leaves this machine\n"
              "Try 'plinvar-devsim --help' for more information.\n");
}

}  // namespace
}  // namespace plinvar
