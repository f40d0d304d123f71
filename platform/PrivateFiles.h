#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FilePieces.h"
#include "platform/UniqueFd.h"

namespace plinvar {

// The user's home folder: $HOME when it is an absolute path, else the account's entry in the
// password database; none when neither gives one.
std::optional<std::string> HomeFolder();

// Makes the folder and every missing folder above it, each new one open to its owner only
// (0700). Folders that exist keep their modes: the operator may have chosen them. The error
// in the system's words, or none.
std::optional<std::string> MakePrivateFolders(const std::string& path);

enum class NewFileResult {
    Written,
    Exists,  // a file of that name is there: it is left as it is
    Failed,
};

// Writes `contents` to a new file at `path`, open to its owner only (0600), and flushes it to
// disk. The file is written whole under a temporary name first and then given its name, so a
// crash never leaves half of it there. An existing file is never replaced nor followed
// through a link. On failure nothing is left behind and `error` says why in the system's
// words. `keep`, if given, receives the new file open for writing.
NewFileResult WriteNewPrivateFile(const std::string& path, std::string_view contents,
                                  std::string& error, UniqueFd* keep = nullptr);
// The same with the contents handed out in pieces: the pieces may give the write up, and then
// nothing is left behind (Failed, with kWriteGivenUp as the error).
NewFileResult WriteNewPrivateFile(const std::string& path, const FilePieces& pieces,
                                  std::string& error, UniqueFd* keep = nullptr);

}  // namespace plinvar
