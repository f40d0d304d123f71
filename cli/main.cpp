// plinvar-cli: the upgrade run from the command line, for scripts and larger fleets.

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/Commands.h"
#include "cli/StandardInput.h"
#include "cli/Warnings.h"
#include "platform/DescriptorLimit.h"
#include "platform/Interrupt.h"
#include "platform/ParentWatch.h"
#include "platform/TerminalSize.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/ExitStatus.h"

namespace {

// Where the commands write, and how: a terminal's size and whether it shows colour.
plinvar::Console ConsoleFor(const plinvar::CliOptions& options) {
    plinvar::Console console;
    // A terminal that cannot move the cursor gets the plain lines.
    const char* term = std::getenv("TERM");
    console.terminal =
        ::isatty(STDOUT_FILENO) != 0 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
    if (const auto size = plinvar::ReadTerminalSize(STDOUT_FILENO); console.terminal && size) {
        console.columns = size->columns;
        console.rows = size->rows;
    }
    // Colour only where it can be seen, and never when asked not to (NO_COLOR: no-color.org,
    // "present and not an empty string").
    const char* noColour = std::getenv("NO_COLOR");
    console.colour =
        console.terminal && !options.noColour && (noColour == nullptr || *noColour == '\0');
    return console;
}

// Each device in flight holds a few sockets and a wake descriptor at once. Too few descriptors
// would fail devices mid-run for a fault of this machine: refused up front, with the reason.
bool EnoughDescriptorsFor(int parallel) {
    constexpr std::uint64_t kDescriptorsPerDevice = 8;
    constexpr std::uint64_t kOwnDescriptors = 64;
    const std::uint64_t needed =
        kDescriptorsPerDevice * static_cast<std::uint64_t>(parallel) + kOwnDescriptors;
    if (const std::uint64_t limit = plinvar::RaiseDescriptorLimit(needed); limit < needed) {
        std::fprintf(stderr,
                     "plinvar-cli: --parallel %d needs up to %llu open files, but this process "
                     "may open only %llu; raise the limit (ulimit -n %llu) or lower --parallel\n",
                     parallel, static_cast<unsigned long long>(needed),
                     static_cast<unsigned long long>(limit),
                     static_cast<unsigned long long>(needed));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Read first: the process that started this one, before it can end and hand it on.
    const pid_t startedBy = ::getppid();
    auto parsed = plinvar::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(plinvar::CliUsage(), stdout);
        return 0;
    }
    if (parsed.version) {
        std::fputs(plinvar::CliVersionText().c_str(), stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fputs(plinvar::CliUsageError(parsed.error).c_str(), stderr);
        return plinvar::kExitUsage;
    }
    // A program that reads the events hears of every warning, the list's own included.
    if (parsed.options->output == plinvar::OutputMode::Json) {
        plinvar::SendWarningsAsEvents(stdout);
    }
    // Before any thread (the SNMP library's set-up and the run start them later), and before
    // the list is read: a stop signal interrupts everything from here on.
    plinvar::Interrupt interrupt;
    if (parsed.options->stopWithParent) {
        const auto watch = plinvar::SignalWhenParentEnds(SIGTERM, startedBy);
        if (watch == plinvar::ParentWatch::AlreadyGone) {
            interrupt.RaiseAs(SIGTERM);
        } else if (watch == plinvar::ParentWatch::Unsupported) {
            std::fprintf(stderr, "plinvar-cli: --stop-with-parent is not supported here\n");
            return plinvar::kExitUsage;
        }
    }
    // A list on standard input is read whole before anything else and kept in memory only.
    if (parsed.options->devicesPath == plinvar::kStandardInputPath) {
        std::string error;
        parsed.options->devicesText =
            plinvar::ReadStandardInput(STDIN_FILENO, interrupt.Signal(), error);
        if (interrupt.Raised()) {
            std::fprintf(stderr, "plinvar-cli: stopped while reading the device list\n");
            return plinvar::ExitStatusFor(interrupt.SignalNumber(), false);
        }
        if (!parsed.options->devicesText) {
            std::fprintf(stderr, "plinvar-cli: %s\n", error.c_str());
            return plinvar::kExitUsage;
        }
    }

    const plinvar::Console console = ConsoleFor(*parsed.options);
    if (!EnoughDescriptorsFor(parsed.options->policy.parallel)) {
        return plinvar::kExitUsage;
    }

    // Before any thread: the SNMP library's set-up is not safe to race.
    plinvar::InitSnmpLibrary();
    if (parsed.options->check) {
        return plinvar::RunCheckCommand(*parsed.options, console, interrupt);
    }
    if (parsed.options->dryRun) {
        return plinvar::RunDryRunCommand(*parsed.options, console, interrupt);
    }
    return plinvar::RunUpgradeCommand(*parsed.options, console, interrupt);
}
