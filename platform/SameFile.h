#pragma once

#include <string>

namespace plinvar {

// Whether both paths lead to one existing file (the same device and inode), however they are
// spelt: through symbolic links, hard links or other folders. False when either is missing.
bool IsSameFile(const std::string& first, const std::string& second);

}  // namespace plinvar
