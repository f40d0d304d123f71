#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probes/UsmKeys.h"

namespace plinvar {

// SNMPv3 messages with the user-based security model (RFC 3412 and RFC 3414), made and read
// without I/O, for the manager's side and the simulated agent's alike.

inline constexpr unsigned char kPduGet = 0xa0;
inline constexpr unsigned char kPduResponse = 0xa2;
inline constexpr unsigned char kPduReport = 0xa8;

// msgFlags
inline constexpr unsigned char kFlagAuth = 0x01;
inline constexpr unsigned char kFlagPriv = 0x02;
inline constexpr unsigned char kFlagReportable = 0x04;

struct SnmpVarBind {
    std::vector<std::uint32_t> oid;
    unsigned char type = 0x05;  // NULL in a request
    Bytes value;                // the value's content octets
};

struct SnmpPdu {
    unsigned char type = kPduGet;
    std::int32_t requestId = 0;
    std::int32_t errorStatus = 0;
    std::int32_t errorIndex = 0;
    std::vector<SnmpVarBind> variables;
};

// An authoritative engine as a message names it.
struct UsmEngine {
    Bytes id;
    std::uint32_t boots = 0;
    std::uint32_t time = 0;
};

// A user's keys, localised for one engine.
struct UsmLocalKeys {
    UsmAuth auth = UsmAuth::Sha1;
    UsmPriv priv = UsmPriv::None;
    Bytes authKey;
    Bytes privKey;
};

// What goes into one message besides its PDU.
struct V3Envelope {
    std::int32_t messageId = 0;
    unsigned char flags = 0;  // kFlagAuth and kFlagPriv are set from the keys given
    UsmEngine engine;         // the authoritative engine (the agent's)
    std::string userName;
    Bytes salt;  // 8 bytes, a fresh one per encrypted message
};

// The encoded message. With keys, it is authenticated and, when they hold a privacy key,
// encrypted; without, it goes as noAuthNoPriv (engine discovery). None when the cipher
// failed.
std::optional<Bytes> EncodeV3Message(const V3Envelope& envelope, const SnmpPdu& pdu,
                                     const UsmLocalKeys* keys);

// A received message with its security parameters read and its data not yet opened.
struct V3Received {
    std::int32_t messageId = 0;
    unsigned char flags = 0;
    UsmEngine engine;
    std::string userName;
    std::size_t authAt = 0;  // where msgAuthenticationParameters' bytes lie in the datagram
    std::size_t authLength = 0;
    Bytes privParams;
    bool encrypted = false;               // msgData is an OCTET STRING to decrypt
    std::span<const unsigned char> data;  // the scopedPDU, or the encrypted bytes
};

// None for anything but a well-formed SNMPv3 message of the user-based security model.
std::optional<V3Received> ParseV3Message(std::span<const unsigned char> datagram);

// Whether the message's digest is the one `authKey` gives, compared in constant time.
bool DigestMatches(std::span<const unsigned char> datagram, const V3Received& message, UsmAuth auth,
                   std::span<const unsigned char> authKey);

// The scoped PDU's PDU, decrypted first when the message is encrypted (then `keys` must hold
// the privacy key). None when it cannot be decrypted or read.
std::optional<SnmpPdu> OpenScopedPdu(const V3Received& message, const UsmLocalKeys* keys);

}  // namespace plinvar
