#pragma once

#include <cstdio>

#include "cli/CliOptions.h"
#include "run/DeviceServices.h"

namespace plinvar {

class Interrupt;

// Where the commands write: results to `out`, complaints to `err`.
struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool terminal = false;  // `out` is a terminal
    bool colour = false;    // and shows outcomes in colour
    int columns = 80;
    int rows = 24;
};

// Upgrades every listed device and returns the exit status.
int RunUpgradeCommand(const CliOptions& options, const Console& console,
                      const Interrupt& interrupt);
// Checks the inputs of an upgrade as a run does, reads every device's version and prints what
// the run would do to each, writing nothing; returns the exit status.
int RunDryRunCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt);
// Reads every listed device's version, writing nothing to any device (the inventory, with its
// report if asked for); returns the exit status.
int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt);
// The same three through these services instead of the network's (`options.network`).
int RunUpgradeCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                      const DeviceServicesFactory& makeServices);
int RunDryRunCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                     const DeviceServicesFactory& makeServices);
int RunCheckCommand(const CliOptions& options, const Console& console, const Interrupt& interrupt,
                    const DeviceServicesFactory& makeServices);

inline constexpr int kExitUsage = 2;

// The exit status when the inputs were not loaded: 2, or 128 + the signal that stopped the
// load (a list from a slow pipe, say), which is then said on `err`.
int InputsNotLoadedStatus(const Interrupt& interrupt, std::FILE* err);

}  // namespace plinvar
