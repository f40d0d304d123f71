#pragma once

#include <string>
#include <string_view>

namespace plinvar {

// Longest version a device takes from an image.
inline constexpr std::size_t kMaxImageVersionLength = 32;

// The version a device reports after it has taken `image`: the text after the first
// "VERSION=" up to the first byte that is not a letter, digit, '.', '-' or '_' (at most 32
// characters); else, also when that text is empty, the first 8 hex digits of a hash of the
// whole image, so two different images almost always give different versions.
std::string VersionFromImage(std::string_view image);

}  // namespace plinvar
