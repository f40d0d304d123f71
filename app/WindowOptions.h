#pragma once

#include <string>
#include <vector>

#include "cmdline/OptionTable.h"

namespace plinvar {

// What `plinvar` was started with. Read before the window system is, so that --help,
// --version and a refused command line need no display.
struct WindowOptions {
    std::string firmwarePath;    // empty: none given
    std::string deviceListPath;  // empty: none given
    bool keepHistory = true;     // false with --no-history
};

// Files given together, sorted by kind.
struct GivenFiles {
    std::string firmwarePath;    // empty: none given
    std::string deviceListPath;  // empty: none given
    std::string error;           // why they cannot be taken together; empty if they can
};

// Which of the window's two files a path names: a name ending in ".dlst" (any case) is a
// device list, any other file a firmware image. The command line and drops on the window
// both go by this.
enum class GivenFileKind { Firmware, DeviceList };
GivenFileKind KindOfGivenFile(const std::string& path);

// Sorts files given together (on the command line, or dropped at once) into the firmware
// image and the device list; an error names a kind given twice.
GivenFiles SortGivenFiles(const std::vector<std::string>& paths);

// Reads the arguments after the program name.
ParsedCommandLine<WindowOptions> ReadWindowOptions(const std::vector<std::string>& args);

const char* WindowUsage();
std::string WindowUsageError(const std::string& reason);
std::string WindowVersionText();

}  // namespace plinvar
