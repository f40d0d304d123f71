#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/NetworkDeviceServices.h"
#include "run/RunTiming.h"

namespace plinvar {

enum class OutputMode {
    Automatic,  // live lines on a terminal, plain lines otherwise
    Plain,
    Json,
};

struct CliOptions {
    std::string firmwarePath;
    std::string devicesPath;
    bool check = false;  // read versions only, write nothing
    OutputMode output = OutputMode::Automatic;
    // The protocols' own ports and waits unless a lab asks otherwise.
    NetworkSettings network;
    RunTiming timing;
};

struct ParsedCliOptions {
    std::optional<CliOptions> options;  // none: `error` says why, or help was asked for
    std::string error;
    bool help = false;
};

// The command line after the program name.
ParsedCliOptions ParseCliOptions(const std::vector<std::string>& args);
const char* CliUsage();

}  // namespace plinvar
