#pragma once

#include <string>

namespace plinvar::test {

// Number of descriptors this process holds open right now.
int OpenDescriptorCount();

// Runs a shell command; true when it exits 0. Its output goes to the test's output.
bool Shell(const std::string& command);

}  // namespace plinvar::test
