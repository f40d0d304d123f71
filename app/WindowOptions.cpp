/*
 * Turns the window's start arguments into a firmware path, a device list path and a history
 * setting, and builds the usage, error and version texts. ReadWindowOptions splits the arguments
 * into file names and options, has SortGivenFiles assign the files by their ending, then passes
 * the options to the shared parser. The option table feeds both that parser and the usage text, so
 * an option added there reaches both.
 */
#include "app/WindowOptions.h"

#include <span>

#include "PlinvarVersion.h"
#include "cmdline/OptionTable.h"

namespace plinvar {

namespace {

using WindowOption = Option<WindowOptions>;

const std::vector<WindowOption>& Table() {
    static const std::vector<WindowOption> options = {
        {.name = "--no-history",
         .help = "keep no record of this session's runs in the run history",
         .set = [](WindowOptions& o, const OptionValue&) { o.keepHistory = false; }},
        {.name = "--help", .help = "this text"},
        {.name = "--version", .help = "the program's version"},
    };
    return options;
}

bool EndsWithDlst(const std::string& path) {
    constexpr std::string_view suffix = ".dlst";
    // A path needs at least one character before the suffix: ".dlst" alone, five characters,
    // counts as firmware. The check also keeps the subtraction below from wrapping around on
    // shorter paths.
    if (path.size() <= suffix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = path[path.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

GivenFileKind KindOfGivenFile(const std::string& path) {
    return EndsWithDlst(path) ? GivenFileKind::DeviceList : GivenFileKind::Firmware;
}

GivenFiles SortGivenFiles(const std::vector<std::string>& paths) {
    GivenFiles given;
    for (const std::string& path : paths) {
        const bool list = KindOfGivenFile(path) == GivenFileKind::DeviceList;
        std::string& slot = list ? given.deviceListPath : given.firmwarePath;
        // An empty slot means "none given", so an empty name could not be told from a missing file
        // and is refused.
        if (path.empty()) {
            given.error = "an empty file name";
            return given;
        }
        // Sorting stops at the first repeat: "a.dlst" then "B.DLST" gives "two device lists given:
        // a.dlst and B.DLST", and the slot keeps a.dlst.
        if (!slot.empty()) {
            given.error = std::string(list ? "two device lists" : "two firmware files") +
                          " given: " + slot + " and " + path;
            return given;
        }
        slot = path;
    }
    return given;
}

ParsedCommandLine<WindowOptions> ReadWindowOptions(const std::vector<std::string>& args) {
    // File names are taken out first: the option table knows options only. After "--" every
    // argument is a file name, also one that starts with "-".
    std::vector<std::string> files;
    std::vector<std::string> options;
    bool onlyFiles = false;
    for (const std::string& arg : args) {
        // An empty argument counts as a file so that SortGivenFiles refuses it; testing for it
        // first also guards arg[0]. A lone "-" goes to the options.
        if (onlyFiles || arg.empty() || arg[0] != '-') {
            files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else {
            options.push_back(arg);
        }
    }
    GivenFiles given = SortGivenFiles(files);
    WindowOptions window;
    window.firmwarePath = std::move(given.firmwarePath);
    window.deviceListPath = std::move(given.deviceListPath);
    // A refused option is named before the files: the usage error points at the option.
    return ParseCommandLine(std::span<const WindowOption>(Table()), options, std::move(window),
                            [&given](const OptionReading<WindowOptions>&, const WindowOptions&) {
                                // Only the two paths were moved out of `given`, so its error text
                                // is still intact here.
                                return given.error;
                            });
}

const char* WindowUsage() {
    // Static, because the returned pointer must stay valid after the call.
    static const std::string usage =
        "usage: plinvar [options] [FIRMWARE] [LIST]\n"
        "       plinvar --help | --version\n"
        "Opens the upgrade window. A FIRMWARE image and a device LIST given here are loaded\n"
        "  as if chosen with Open file...; they may come in either order: a file whose name\n"
        "  ends in .dlst is the device list, any other file the firmware image. Files can\n"
        "  also be dropped on the window. Arguments after \"--\" are file names.\n" +
        OptionsUsage(std::span<const WindowOption>(Table()), 0);
    return usage.c_str();
}

std::string WindowUsageError(const std::string& reason) {
    return UsageErrorText("plinvar", reason);
}

std::string WindowVersionText() {
    return VersionLineText("plinvar", kVersionText);
}

}  // namespace plinvar
