#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/DeviceAddress.h"
#include "probes/SnmpV3User.h"

namespace plinvar {

class StopSignal;

// The object that holds a device's firmware version, in numeric form so that no MIB is needed.
inline constexpr const char* kFirmwareVersionOid = ".1.3.6.1.4.1.32473.1.1.1.3.0";

struct VersionQuerySettings {
    // How often an unanswered request is sent again, and the wait after each send.
    int retries = 5;
    std::chrono::microseconds timeout{5'000'000};
    // 0: the library's default agent port (161). Other values are for labs and tests.
    std::uint16_t port = 0;
};

// Why an SNMPv3 agent turned the query down, from the report it sent (RFC 3414's usmStats
// counters). Such a report is the device speaking, so it is neither a version nor silence.
enum class SnmpRefusal {
    None,
    UnknownUser,  // no such user on the device
    WrongDigest,  // the authentication passphrase or protocol is not the device's
    // The privacy passphrase or protocol is not the device's: a decryptionErrors report, or
    // an agent that drops our encrypted requests yet answers the user unencrypted.
    DecryptionFailed,
    UnsupportedSecurityLevel,  // the user has no privacy key there, say
    NotInTimeWindow,           // still, after the one re-synchronisation
    UnknownEngine,             // still, after the one re-synchronisation
    OtherReport,               // a report of another kind
};

// How to ask one device: SNMPv2c with a community, or SNMPv3 as a user.
struct SnmpCredentials {
    std::string community;
    std::optional<SnmpV3User> user;  // set: SNMPv3, and the community is not used
};

// A version query's result. `localError` is set, in the system's words, when the query could
// not be made from this machine (no socket to be had, say): then nothing about the device is
// known, and its silence must not be taken for the device's.
struct VersionReading {
    std::optional<std::string> version;
    std::string localError;
    // Datagrams that arrived for the query and were no answer of the device to it (from
    // another address or port, another request id, no response, no SNMP): dropped unread.
    int dropped = 0;
    SnmpRefusal refusal = SnmpRefusal::None;
    // SNMPv3: how often the agent's engine was learnt again in this query (at most once, on
    // a notInTimeWindow or unknownEngineID report); its first discovery is not counted.
    int engineResyncs = 0;
};

// As QueryFirmwareVersion, and tells a local failure apart from a device that does not answer.
VersionReading ReadFirmwareVersion(const DeviceAddress& address, const std::string& community,
                                   const VersionQuerySettings& settings = {},
                                   const StopSignal* stop = nullptr);

// The same with SNMPv3 when `credentials` name a user (see ReadFirmwareVersionV3).
VersionReading ReadFirmwareVersion(const DeviceAddress& address, const SnmpCredentials& credentials,
                                   const VersionQuerySettings& settings = {},
                                   const StopSignal* stop = nullptr);

// Reads the firmware version of the device at `address` with one SNMPv2c GetRequest.
// Returns the version text (an OCTET STRING byte for byte, an INTEGER in decimal), or none
// when the device does not answer, answers with another type, or `stop` is raised (then at
// once). Shows and logs nothing. Every call opens and closes a session of its own; calls
// from several threads take turns inside the library, never while waiting for an answer.
std::optional<std::string> QueryFirmwareVersion(const DeviceAddress& address,
                                                const std::string& community,
                                                const VersionQuerySettings& settings = {},
                                                const StopSignal* stop = nullptr);

// The SNMP library's one-time set-up, which is not safe to race. Call it from main() before
// threads start; QueryFirmwareVersion also calls it (guarded) on first use.
void InitSnmpLibrary();

}  // namespace plinvar
