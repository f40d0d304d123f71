#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FilePieces.h"
#include "platform/UniqueFd.h"

namespace plinvar {

// Replaces the file at `path` with `contents` so that a reader, a crash or a power cut sees
// either the old file or the whole new one: a temporary file in the same folder is written
// in full, flushed to disk and renamed over the target, then the folder is flushed. A
// symbolic link stays a link: the file it leads to is the one replaced. An existing file
// keeps its owner, group and mode; a new one gets the permissions of any new file (0666
// less the umask). A target that exists and is not a regular file (a device, a FIFO, a
// folder) is refused untouched. On failure the temporary file is removed, the old file is
// untouched, and the result says why in the system's words. `keep`, if given, receives the new
// file open for writing, so that parts of it can be rewritten in place later.
std::optional<std::string> ReplaceFileAtomically(const std::string& path, std::string_view contents,
                                                 UniqueFd* keep = nullptr);
// The same with the contents handed out in pieces: the pieces may give the write up, and then
// nothing is replaced (the error is kWriteGivenUp).
std::optional<std::string> ReplaceFileAtomically(const std::string& path, const FilePieces& pieces,
                                                 UniqueFd* keep = nullptr);

}  // namespace plinvar
