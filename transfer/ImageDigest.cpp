/*
 * Hashes the whole buffer in one library call, then writes each digest byte as two hex digits,
 * high half first, so 0x3c becomes "3c".
 */
#include "transfer/ImageDigest.h"

#include <openssl/evp.h>

namespace plinvar {

std::string Sha256Hex(std::span<const unsigned char> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0f];
    }
    return hex;
}

}  // namespace plinvar
