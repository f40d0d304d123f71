#pragma once

#include <optional>
#include <string>

#include "platform/UniqueFd.h"

namespace plinvar {

// Opens `path` to read it when it is a regular file, and refuses anything else at once,
// without waiting on it and without opening a device: a FIFO with no writer would hold the
// open until a signal, and opening a device may act on it. On refusal the descriptor is
// invalid and `error` says why in the system's words, naming what the path is instead ("is a
// FIFO (named pipe), not a regular file", "is a directory", "is a character device, ...").
UniqueFd OpenRegularFile(const std::string& path, std::string& error);

// Reads the whole regular file at `path` into `text`; the reason it cannot, or none.
std::optional<std::string> ReadRegularFile(const std::string& path, std::string& text);

// Whether `path` leads to a FIFO, or to a pipe as a shell's "<(command)" gives.
bool IsPipe(const std::string& path);

}  // namespace plinvar
