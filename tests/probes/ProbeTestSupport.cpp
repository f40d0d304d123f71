/*
 * Gives the probe tests their hold on the operating system: counting descriptors, running shell
 * commands, entering a network namespace and giving up a capability. Namespace and capability
 * changes act on the calling thread, so a test that needs them works inside the body it passes in.
 */
#include "ProbeTestSupport.h"

#include <linux/capability.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace plinvar::test {

int OpenDescriptorCount() {
    int count = 0;
    // The iteration holds a descriptor on the directory itself, which is counted too. Comparing
    // two counts cancels it out.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string RunInOwnNetworkNamespace(const std::function<void()>& body) {
    std::string failure;
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            failure = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
        const bool up = fd >= 0 && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!up) {
            failure = "cannot bring loopback up in the new namespace";
            return;
        }
        body();
    });
    // The join makes it safe to read the captured text without a lock, and keeps the body's
    // references valid.
    thread.join();
    return failure;
}

bool DropRawSocketCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) {
        return false;
    }
    // The set is an array of 32-bit words: capability 13 is bit 13 of word 0.
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data.data()) == 0;
}

}  // namespace plinvar::test
