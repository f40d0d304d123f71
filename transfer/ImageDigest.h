#pragma once

#include <span>
#include <string>

namespace plinvar {

// The SHA-256 of the bytes as 64 lowercase hex digits, as sha256sum prints it; empty only if
// the crypto library fails.
std::string Sha256Hex(std::span<const unsigned char> bytes);

}  // namespace plinvar
