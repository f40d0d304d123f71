#pragma once

#include <cstddef>
#include <string>

namespace plinvar {

// What both front ends say of the chosen firmware image before a run.

// "65536 bytes, SHA-256 9f86d08...": the image's size and whole digest.
std::string ImageSizeAndDigest(std::size_t size, const std::string& sha256);

// Why an image whose digest is not the one the operator gave is refused before any device:
// "the firmware image fw.bin has SHA-256 ..., expected ...". `path` as given; cleaned here.
std::string ImageDigestMismatch(const std::string& path, const std::string& sha256,
                                const std::string& expected);

}  // namespace plinvar
