// plinvar-devsim: simulated devices on loopback addresses for demos, labs and tests.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devsim/Simulator.h"
#include "devsim/SimulatorOptions.h"
#include "platform/Interrupt.h"

namespace {

// The SNMP library keeps persistent files under /var/lib/snmp unless told otherwise; the
// simulator needs none, so it gets a private folder that goes again at exit.
std::string UsePrivateSnmpFolder() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "plinvar-devsim-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        return {};
    }
    ::setenv("SNMP_PERSISTENT_DIR", folder.c_str(), 1);
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed =
        plinvar::ParseSimulatorOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(plinvar::SimulatorUsage(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::fputs(plinvar::SimulatorVersionText().c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fputs(plinvar::SimulatorUsageError(parsed.error).c_str(), stderr);
        return 2;
    }

    const std::string snmpFolder = UsePrivateSnmpFolder();
    // Also keeps a reader that goes away from ending the devices; the lines are then lost.
    const plinvar::Interrupt interrupt;

    // One line per event, flushed at once so a reader on a pipe follows along.
    plinvar::Simulator simulator(*parsed.options, [](const std::string& line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    std::string error;
    int status = 0;
    if (!simulator.Open(error)) {
        std::fprintf(stderr, "plinvar-devsim: %s\n", error.c_str());
        status = 1;
    } else if (!simulator.Run(interrupt.Signal())) {
        std::fprintf(stderr, "plinvar-devsim: waiting for datagrams failed\n");
        status = 1;
    } else {
        std::puts("stopped");
    }
    if (!snmpFolder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(snmpFolder, ignored);
    }
    return status;
}
