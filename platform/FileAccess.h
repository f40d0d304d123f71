#pragma once

#include <string>

namespace plinvar {

// Whether the file's mode lets its group or other users read it (false when it cannot be
// looked at). A file of credentials should be readable by its owner only.
bool OthersMayRead(const std::string& path);

}  // namespace plinvar
