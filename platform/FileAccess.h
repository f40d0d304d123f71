#pragma once

#include <string>

namespace plinvar {

// Whether the file's mode lets its group or other users read it (false when it cannot be
// looked at). A file of credentials should be readable by its owner only.
bool OthersMayRead(const std::string& path);

// A file of secrets read whole, as ssh reads a private key: only a regular file of the
// running user that neither its group nor others may read or write (mode 0600 or stricter).
// `error` says, in the system's words, why it was not read.
struct PrivateFileRead {
    bool ok = false;
    std::string content;
    std::string error;
};
PrivateFileRead ReadPrivateFile(const std::string& path);

// A regular file read whole (a secret named by a file: systemd's credentials, a file an
// automation tool wrote); anything else (a FIFO, a folder) is refused without waiting.
PrivateFileRead ReadRegularFile(const std::string& path);

// A regular file that says what is done (which image goes where), read whole: only one of the
// running user or root that neither its group nor others may change (as sudo and ssh treat
// their configuration), at most 1 MiB.
PrivateFileRead ReadTrustedFile(const std::string& path);

}  // namespace plinvar
