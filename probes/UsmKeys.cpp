/*
 * Derives SNMPv3 keys and applies them to messages through OpenSSL. A passphrase goes through
 * PasswordToKey, then LocalizeKey for one engine; the result keys MessageDigest directly, or goes
 * through PrivKeyFromLocalized to become the key for AesCfb. The same UsmAuth value has to be used
 * along the whole chain, since it picks the hash at each step. The functions share no state.
 */
#include "probes/UsmKeys.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>

namespace plinvar {

namespace {

const EVP_MD* HashOf(UsmAuth auth) {
    switch (auth) {
        case UsmAuth::Md5:
            return EVP_md5();
        case UsmAuth::Sha1:
            return EVP_sha1();
        case UsmAuth::Sha224:
            return EVP_sha224();
        case UsmAuth::Sha256:
            return EVP_sha256();
        case UsmAuth::Sha384:
            return EVP_sha384();
        case UsmAuth::Sha512:
            return EVP_sha512();
    }
    // Reached only by a value outside the enumerators; DigestLength falls back to the matching 12
    // bytes.
    return EVP_sha1();
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Hashes the parts in order as if they were one joined buffer, which spares the callers a copy.
Bytes Hash(UsmAuth auth, std::span<const std::span<const unsigned char>> parts) {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    Bytes out(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int length = 0;
    EVP_DigestInit_ex(context.get(), HashOf(auth), nullptr);
    for (const auto part : parts) {
        EVP_DigestUpdate(context.get(), part.data(), part.size());
    }
    EVP_DigestFinal_ex(context.get(), out.data(), &length);
    // The buffer starts at the largest size OpenSSL may write and is cut to the real one, 32 bytes
    // for SHA-256.
    out.resize(length);
    return out;
}

}  // namespace

// These are shorter than the hashes themselves: SHA-256 makes 32 bytes, of which a message carries
// 24.
std::size_t DigestLength(UsmAuth auth) {
    switch (auth) {
        case UsmAuth::Md5:
        case UsmAuth::Sha1:
            return 12;
        case UsmAuth::Sha224:
            return 16;
        case UsmAuth::Sha256:
            return 24;
        case UsmAuth::Sha384:
            return 32;
        case UsmAuth::Sha512:
            return 48;
    }
    return 12;
}

std::size_t KeyLength(UsmAuth auth) {
    return static_cast<std::size_t>(EVP_MD_get_size(HashOf(auth)));
}

std::size_t PrivKeyLength(UsmPriv priv) {
    switch (priv) {
        case UsmPriv::None:
            return 0;
        case UsmPriv::Aes128:
            return 16;
        case UsmPriv::Aes192:
            return 24;
        case UsmPriv::Aes256:
            return 32;
    }
    return 0;
}

Bytes PasswordToKey(UsmAuth auth, std::string_view passphrase) {
    constexpr std::size_t kStretch = 1'048'576;
    // An empty passphrase has no bytes to repeat, and the modulo below would divide by zero.
    if (passphrase.empty()) {
        return {};
    }
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), HashOf(auth), nullptr);
    // The repeated passphrase is fed a chunk at a time; 64 bytes is any passphrase's cycle
    // continued across chunks.
    unsigned char chunk[64];
    std::size_t at = 0;
    for (std::size_t fed = 0; fed < kStretch; fed += sizeof chunk) {
        for (unsigned char& byte : chunk) {
            // The index runs on from chunk to chunk. With a 10-character passphrase the first
            // chunk ends on character 3 (63 % 10) and the next starts with character 4.
            byte = static_cast<unsigned char>(passphrase[at++ % passphrase.size()]);
        }
        EVP_DigestUpdate(context.get(), chunk, sizeof chunk);
    }
    Bytes key(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), key.data(), &length);
    key.resize(length);
    return key;
}

Bytes LocalizeKey(UsmAuth auth, std::span<const unsigned char> key,
                  std::span<const unsigned char> engineId) {
    const std::span<const unsigned char> parts[] = {key, engineId, key};
    return Hash(auth, parts);
}

// Each round hashes everything gathered so far and appends the result. SHA-1 gives 20 bytes:
// AES-128 takes the first 16 with no round, while AES-256 needs one round to reach 40 and is then
// cut to 32. An empty key stays empty, and UsmPriv::None always gives an empty one.
Bytes PrivKeyFromLocalized(UsmAuth auth, UsmPriv priv, Bytes localized) {
    const std::size_t needed = PrivKeyLength(priv);
    while (!localized.empty() && localized.size() < needed) {
        const std::span<const unsigned char> whole[] = {localized};
        const Bytes more = Hash(auth, whole);
        localized.insert(localized.end(), more.begin(), more.end());
    }
    localized.resize(std::min(localized.size(), needed));
    return localized;
}

Bytes MessageDigest(UsmAuth auth, std::span<const unsigned char> key,
                    std::span<const unsigned char> message) {
    Bytes digest(static_cast<std::size_t>(EVP_MAX_MD_SIZE));
    unsigned int length = 0;
    HMAC(HashOf(auth), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         digest.data(), &length);
    // HMAC yields the full hash length; only the leading bytes travel in the message, so both
    // sides must cut alike.
    digest.resize(std::min<std::size_t>(length, DigestLength(auth)));
    return digest;
}

std::optional<Bytes> AesCfb(UsmPriv priv, std::span<const unsigned char> key, std::uint32_t boots,
                            std::uint32_t time, std::span<const unsigned char> salt,
                            std::span<const unsigned char> data, bool encrypt) {
    // UsmPriv::None has no cipher and ends in the refusal below.
    const EVP_CIPHER* cipher = priv == UsmPriv::Aes128   ? EVP_aes_128_cfb128()
                               : priv == UsmPriv::Aes192 ? EVP_aes_192_cfb128()
                               : priv == UsmPriv::Aes256 ? EVP_aes_256_cfb128()
                                                         : nullptr;
    // OpenSSL reads the key and IV through bare pointers without lengths, so a short key would be
    // read past its end and a salt longer than 8 bytes would overrun the IV.
    if (cipher == nullptr || key.size() != PrivKeyLength(priv) || salt.size() != 8) {
        return std::nullopt;
    }
    unsigned char iv[16];
    // Most significant byte first: boots 0x01020304 fills iv[0] to iv[3] with 01 02 03 04, and
    // time fills the next four the same way. Decryption needs the very values used to encrypt.
    for (int i = 0; i < 4; ++i) {
        iv[i] = static_cast<unsigned char>(boots >> (24 - 8 * i));
        iv[4 + i] = static_cast<unsigned char>(time >> (24 - 8 * i));
    }
    std::copy(salt.begin(), salt.end(), iv + 8);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
    // CFB output is as long as its input, without padding; the extra block is spare room for
    // OpenSSL, and the resize at the end removes it.
    Bytes out(data.size() + 16);
    int written = 0;
    int last = 0;
    if (context == nullptr ||
        EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &written, data.data(),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace plinvar
