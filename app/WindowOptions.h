#pragma once

#include <string>
#include <vector>

namespace plinvar {

// What `plinvar` was started with. Read before the window system is, so that --help,
// --version and a refused command line need no display.
struct WindowOptions {
    std::string firmwarePath;    // empty: none given
    std::string deviceListPath;  // empty: none given
    bool keepHistory = true;     // false with --no-history
};

struct WindowOptionsReading {
    WindowOptions options;
    bool help = false;
    bool version = false;
    std::string error;  // the bare reason the command line is refused; empty if it is not
};

// Which of the window's two files a path names: a name ending in ".dlst" (any case) is a
// device list, any other file a firmware image. The command line and drops on the window
// both go by this.
enum class GivenFileKind { Firmware, DeviceList };
GivenFileKind KindOfGivenFile(const std::string& path);

// Sorts files given together (on the command line, or dropped at once) into the firmware
// image and the device list; an error names a kind given twice.
WindowOptionsReading SortGivenFiles(const std::vector<std::string>& paths);

// Reads the arguments after the program name.
WindowOptionsReading ReadWindowOptions(const std::vector<std::string>& args);

const char* WindowUsage();
std::string WindowUsageError(const std::string& reason);
std::string WindowVersionText();

}  // namespace plinvar
