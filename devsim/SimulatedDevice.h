#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devsim/DeviceSocket.h"
#include "devsim/SnmpAgentCodec.h"
#include "devsim/SnmpV3Agent.h"
#include "devsim/TftpReceiver.h"
#include "probes/SnmpV3User.h"

namespace plinvar {

class EchoFilter;

enum class DeviceFault {
    None,
    WrongPassword,  // refuses every write request with an ERROR
    NoAnswer,       // ignores write requests
    ErrorMidData,   // answers a DATA block early in the image with an ERROR
    NeverBack,      // after an upload it never answers again
    NeverApplies,   // takes the image, restarts, and comes back with its old version
    LateReboot,     // keeps running the old version a while after the upload, then restarts
};

// The DATA block an ErrorMidData device fails on: a few blocks into the image.
inline constexpr int kFailingBlock = 3;

struct DeviceConfig {
    int index = 0;
    in_addr address{};
    std::string description;
    std::string community;         // unused when `v3` is set
    std::optional<SnmpV3User> v3;  // set: the agent speaks SNMPv3 only, as this user
    std::string profile;           // the credentials profile the list names, if any
    std::string password;
    std::string version;  // reported until an image replaces it
    AgentModel model;     // its sysObjectID.0 and sysDescr.0
    DeviceFault fault = DeviceFault::None;
    std::chrono::milliseconds lateReboot{0};  // LateReboot: how long the old version runs on
    // Without option support a write request's options are ignored, as a plain RFC 1350
    // server does: ACK 0, and the transfer runs in 512-byte blocks one at a time.
    bool takesOptions = true;
};

struct DeviceTimings {
    std::chrono::milliseconds restart{3000};
    // A transfer whose client stays silent this long is given up.
    std::chrono::milliseconds transferIdle{10000};
};

// One line per event for whoever follows the simulator; never carries a credential.
using EventSink = std::function<void(const std::string&)>;

using SimClock = std::chrono::steady_clock;

// One simulated device: its SNMP agent, its TFTP server with at most one write transfer,
// and its restart after an upload. Driven by the simulator's poll loop on one thread.
class SimulatedDevice {
public:
    // With an echo filter, the device stops answering ICMP echo while it restarts or is
    // gone; without one (no permission), the kernel answers for it throughout.
    SimulatedDevice(DeviceConfig config, DeviceTimings timings, std::string storeDir,
                    EventSink sink, EchoFilter* echo = nullptr);

    // Makes the agent speak SNMPv3 only, through `agent` (before Open).
    void UseSnmpV3(SnmpV3Agent agent);

    // Binds the agent and TFTP ports; on failure `error` says why.
    bool Open(int tftpPort, int snmpPort, std::string& error);

    // Appends every descriptor the device wants to read now (the poll loop gathers a
    // thousand devices' on each turn, so nothing is allocated per device).
    void AddDescriptors(std::vector<int>& fds) const;
    void OnReadable(int fd, SimClock::time_point now);
    // Acts on time running out (restart over, silent client); cheap when nothing is due.
    void OnTime(SimClock::time_point now);
    std::optional<SimClock::time_point> NextDeadline() const;

    std::string AddressText() const;

private:
    enum class State { Running, Restarting, Gone };

    void HandleSnmp(SimClock::time_point now);
    void HandleTftpRequest(SimClock::time_point now);
    void HandleTransfer(SimClock::time_point now);
    void RefuseRequest(const sockaddr_in& client, std::uint16_t code, const std::string& message,
                       const std::string& reason);
    void FinishUpload(SimClock::time_point now);
    void BeginRestart(SimClock::time_point now);
    void SetEchoSilent(bool silent);
    void StoreImage(const std::string& image);
    void EndTransfer();
    void Report(const std::string& text);
    static std::string FormatSeconds(std::chrono::milliseconds duration);

    DeviceConfig m_config;
    DeviceTimings m_timings;
    std::string m_storeDir;
    EventSink m_sink;
    EchoFilter* m_echo = nullptr;

    State m_state = State::Running;
    SimClock::time_point m_restartEnds{};
    SimClock::time_point m_rebootAt{};  // LateReboot: when the restart begins
    std::string m_pendingVersion;       // the version it comes back with
    std::optional<SnmpV3Agent> m_v3;
    DeviceSocket m_snmp;
    DeviceSocket m_tftp;

    // The write transfer under way (or lingering after its end until the restart is over,
    // so the client's closing packets find a socket).
    DeviceSocket m_transfer;
    sockaddr_in m_client{};
    std::optional<TftpReceiver> m_receiver;
    std::string m_requestAnswer;  // ACK 0 or the OACK, again for a repeated request
    SimClock::time_point m_transferSeen{};
};

}  // namespace plinvar
