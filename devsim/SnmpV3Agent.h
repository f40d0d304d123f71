#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devsim/SnmpAgentCodec.h"
#include "probes/SnmpV3Message.h"

namespace plinvar {

// The reports an agent's user-based security sends instead of an answer (RFC 3414's usmStats
// counters, numbered as their objects are).
enum class UsmReport {
    UnsupportedSecurityLevel = 1,
    NotInTimeWindow = 2,
    UnknownUserName = 3,
    UnknownEngineId = 4,
    WrongDigest = 5,
    DecryptionError = 6,
};

// The counter's name as RFC 3414 spells it, for the device's lines.
const char* UsmReportName(UsmReport report);

// What one datagram gets: the encoded reply (none: dropped unanswered) and, when the reply is
// a report, which one.
struct V3AgentReply {
    std::optional<Bytes> datagram;
    std::optional<UsmReport> report;
};

// The SNMPv3 agent of one simulated device: its own engine (id, boots, time since its last
// boot) and one user, as an agent with user-based security judges a request (RFC 3414 section
// 3.2): an unknown engine, user, digest, time or cipher is answered by the matching report,
// and only a request that passes every check gets the firmware version.
class SnmpV3Agent {
public:
    using Clock = std::chrono::steady_clock;

    // `keys` are the user's, localised for `engineId`; the engine boots for the first time
    // at `bootedAt`.
    SnmpV3Agent(Bytes engineId, std::string userName, UsmLocalKeys keys,
                Clock::time_point bootedAt);

    // Answers a GetRequest for the version, and for the model's sysObjectID.0 and sysDescr.0
    // (each noSuchObject when `model` leaves it empty), as the SNMPv2c agent does.
    V3AgentReply Answer(std::span<const unsigned char> datagram, std::string_view version,
                        Clock::time_point now, const AgentModel& model = {});

    // A restart: the boots counter rises and the engine's time starts again from 0, so a
    // manager that kept the old values is told it is out of step.
    void Restart(Clock::time_point now);

    std::uint32_t Boots() const { return m_boots; }
    const Bytes& EngineId() const { return m_engineId; }

private:
    UsmEngine EngineAt(Clock::time_point now) const;
    V3AgentReply Report(UsmReport report, const V3Received& request, std::int32_t requestId,
                        const UsmLocalKeys* keys, Clock::time_point now);
    Bytes NextSalt();

    Bytes m_engineId;
    std::string m_userName;
    UsmLocalKeys m_keys;
    std::uint32_t m_boots = 1;
    Clock::time_point m_bootedAt;
    std::uint64_t m_salt = 0;
    std::array<std::uint32_t, 7> m_counters{};  // indexed by UsmReport
};

// A simulated device's engine id (RFC 3411's SnmpEngineID: the enterprise number with the top
// bit set, format 5 for octets of the maker's choice, then the device's IPv4 address), so
// every device is an engine of its own and keys localised for one fit no other.
Bytes SimulatedEngineId(std::uint32_t addressHostOrder);

}  // namespace plinvar
