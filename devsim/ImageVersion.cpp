/*
 * Derives a version string from the bytes of a firmware image, taking marked text if there is some
 * and a hash of the image otherwise.
 */
#include "devsim/ImageVersion.h"

#include <cstdint>
#include <cstdio>

namespace plinvar {

namespace {

bool IsVersionByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

// 32-bit FNV-1a: simple, stable across platforms, and good enough to tell images apart.
std::uint32_t HashImage(std::string_view image) {
    std::uint32_t hash = 2166136261u;
    for (const char c : image) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed, and
        // the hash would differ between platforms.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

std::string VersionFromImage(std::string_view image) {
    constexpr std::string_view marker = "VERSION=";
    const auto at = image.find(marker);
    if (at != std::string_view::npos) {
        std::string version;
        // "VERSION=2.1-b7" and a line feed gives "2.1-b7". Only the first marker counts: if
        // nothing usable follows it, the hash is used even when a later marker has text.
        for (auto i = at + marker.size();
             i < image.size() && version.size() < kMaxImageVersionLength &&
             IsVersionByte(static_cast<unsigned char>(image[i]));
             ++i) {
            version.push_back(image[i]);
        }
        if (!version.empty()) {
            return version;
        }
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", HashImage(image));
    return hex;
}

}  // namespace plinvar
