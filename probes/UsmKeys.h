#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plinvar {

using Bytes = std::vector<unsigned char>;

// How a v3 message is authenticated (RFC 3414 for MD5 and SHA-1, RFC 7860 for the SHA-2
// family, each with the truncated digest its RFC names).
enum class UsmAuth { Md5, Sha1, Sha224, Sha256, Sha384, Sha512 };

// How a v3 message's PDU is encrypted: AES in CFB mode (RFC 3826), with the 192- and 256-bit
// keys extended as draft-blumenthal-aes-usm-04 does (the variant Net-SNMP calls AES192 and
// AES256). DES is not offered: OpenSSL 3 keeps it outside its default provider.
enum class UsmPriv { None, Aes128, Aes192, Aes256 };

// Bytes of the digest a message carries in msgAuthenticationParameters.
std::size_t DigestLength(UsmAuth auth);
// Bytes of the hash under the protocol, which is also the length of a localised key.
std::size_t KeyLength(UsmAuth auth);
std::size_t PrivKeyLength(UsmPriv priv);

// The user's key from a passphrase (RFC 3414 A.2: a megabyte of the repeated passphrase,
// hashed). It costs a few milliseconds, so it is made once per passphrase.
Bytes PasswordToKey(UsmAuth auth, std::string_view passphrase);
// The key for one engine: H(key || engineID || key).
Bytes LocalizeKey(UsmAuth auth, std::span<const unsigned char> key,
                  std::span<const unsigned char> engineId);
// The privacy key from a localised key: its first bytes, extended by hashing when the
// cipher needs more than the hash gives.
Bytes PrivKeyFromLocalized(UsmAuth auth, UsmPriv priv, Bytes localized);

// The truncated HMAC of `message` under a localised key.
Bytes MessageDigest(UsmAuth auth, std::span<const unsigned char> key,
                    std::span<const unsigned char> message);

// AES-CFB with the IV of RFC 3826: engine boots, engine time (both big-endian) and the 8-byte
// salt carried in msgPrivacyParameters. None when the cipher cannot be run.
std::optional<Bytes> AesCfb(UsmPriv priv, std::span<const unsigned char> key, std::uint32_t boots,
                            std::uint32_t time, std::span<const unsigned char> salt,
                            std::span<const unsigned char> data, bool encrypt);

}  // namespace plinvar
