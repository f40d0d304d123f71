#pragma once

#include <functional>
#include <string>

namespace plinvar::test {

// Number of descriptors this process holds open right now.
int OpenDescriptorCount();

// Runs a shell command; true when it exits 0. Its output goes to the test's output.
bool Shell(const std::string& command);

// Runs `body` on a thread of its own that has entered a fresh network namespace holding only
// loopback (brought up). Namespaces, sysctls and capabilities changed there stay with that
// thread and the threads it starts. Returns a reason when the namespace could not be made,
// else an empty text.
std::string RunInOwnNetworkNamespace(const std::function<void()>& body);

// Takes CAP_NET_RAW out of the calling thread's effective set.
bool DropRawSocketCapability();

}  // namespace plinvar::test
