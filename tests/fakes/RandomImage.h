#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace plinvar::test {

// Bytes that differ from block to block, so a block sent from the wrong offset shows.
inline std::string RandomImage(std::size_t size, std::uint32_t seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

}  // namespace plinvar::test
