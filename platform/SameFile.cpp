/*
 * Compares the device and inode that stat gives for each path; an empty or unreachable path
 * matches nothing, even itself.
 */
#include "platform/SameFile.h"

#include <sys/stat.h>

namespace plinvar {

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (first.empty() || second.empty() || ::stat(first.c_str(), &a) != 0 ||
        ::stat(second.c_str(), &b) != 0) {
        return false;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace plinvar
