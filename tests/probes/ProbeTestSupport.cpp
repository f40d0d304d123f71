#include "ProbeTestSupport.h"

#include <cstdlib>
#include <filesystem>

namespace plinvar::test {

int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace plinvar::test
