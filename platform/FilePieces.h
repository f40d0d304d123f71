#pragma once

#include <functional>
#include <string_view>

namespace plinvar {

// A file's contents handed out piece by piece, so a large file need not stand whole in memory
// before its first byte is written, and its writer can give up between pieces: each call
// points `piece` at the next part (valid until the next call; empty once everything is
// handed out) and returns true, or returns false to give the write up.
using FilePieces = std::function<bool(std::string_view& piece)>;

// What a write whose pieces gave it up says as its error.
inline constexpr const char* kWriteGivenUp = "given up before the file was written whole";

}  // namespace plinvar
