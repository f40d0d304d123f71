#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plinvar {

// Replaces the file at `path` with `contents` so that a reader, a crash or a power cut sees
// either the old file or the whole new one: a temporary file in the same folder is written
// in full, flushed to disk and renamed over the target, then the folder is flushed. The new
// file gets the permissions of any new file (0666 less the umask). On failure the temporary
// file is removed, the old file is untouched, and the result says why in the system's words.
std::optional<std::string> ReplaceFileAtomically(const std::string& path,
                                                 std::string_view contents);

}  // namespace plinvar
