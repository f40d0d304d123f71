// Times the version query against a running agent and the echo round trip, one attempt at a
// time as the upgrade run makes them. Usage: probes-latency ADDRESS COMMUNITY COUNT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "probes/EchoProbe.h"
#include "probes/QueryFirmwareVersion.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value because it sorts them; the caller's order is untouched.
void Report(const char* what, std::vector<double> micros, int failures) {
    // Without this return, front() and back() would be called on an empty vector.
    if (micros.empty()) {
        std::printf("%-24s no successful attempt (%d failed)\n", what, failures);
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        // The position is rounded down with no interpolation: for 100 samples p95 is index 94
        // (0.95 * 99 = 94.05), and for 10 samples the median is index 4, the lower of the middle
        // two.
        return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
    };
    std::printf("%-24s n=%zu failed=%d  min %.0f  median %.0f  p95 %.0f  max %.0f  (us)\n", what,
                micros.size(), failures, micros.front(), at(0.5), at(0.95), micros.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ADDRESS COMMUNITY COUNT\n", argv[0]);
        return 2;
    }
    const std::string address = argv[1];
    const std::string community = argv[2];
    // Text that does not start with a number gives 0; both loops are then skipped and the reports
    // show no attempts.
    const int count = std::atoi(argv[3]);
    plinvar::InitSnmpLibrary();

    std::vector<double> query;
    int queryFailures = 0;
    plinvar::QueryFirmwareVersion(address, community);  // warm-up (ARP, caches)
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const auto version = plinvar::QueryFirmwareVersion(address, community);
        // Taken before the result is looked at, so storing the sample is not part of the time.
        // Failed attempts are counted but their times dropped, which keeps timeouts out of the
        // percentiles.
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        version ? query.push_back(took) : void(++queryFailures);
    }
    Report("version query", query, queryFailures);

    plinvar::EchoProbe probe;
    plinvar::OpenEchoProbe(probe);
    if (!probe.available) {
        std::printf("echo probe not available here\n");
        // Still a success: the version query figures have already been printed.
        return 0;
    }
    std::vector<double> echo;
    int echoFailures = 0;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        // The echo goes to the loopback address, not to ADDRESS, so it measures the local round
        // trip without a network.
        const bool answered = plinvar::EchoOnce(probe, "127.0.0.1");
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        answered ? echo.push_back(took) : void(++echoFailures);
    }
    Report(probe.kind == plinvar::EchoSocketKind::Raw ? "echo 127.0.0.1 (raw)"
                                                      : "echo 127.0.0.1 (datagram)",
           echo, echoFailures);
    plinvar::CloseEchoProbe(probe);
    return 0;
}
