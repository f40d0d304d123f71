#pragma once

#include <string>

#include "probes/UsmKeys.h"

namespace plinvar {

// An SNMPv3 user as a device knows it: always authenticated (authNoPriv), encrypted too
// (authPriv) when `priv` names a cipher.
struct SnmpV3User {
    std::string name;
    UsmAuth auth = UsmAuth::Sha256;
    std::string authPassphrase;
    UsmPriv priv = UsmPriv::Aes128;
    std::string privPassphrase;

    friend bool operator==(const SnmpV3User&, const SnmpV3User&) = default;
};

// RFC 3414 asks for passphrases of at least 8 characters; shorter ones are refused, not
// padded.
inline constexpr std::size_t kMinPassphraseLength = 8;

}  // namespace plinvar
