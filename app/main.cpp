#include <cstdio>
#include <string>
#include <vector>

#include "app/CPlinvarApp.h"
#include "app/WindowOptions.h"

int main(int argc, char** argv) {
    // The command line is read before the application starts: --help, --version and a refusal
    // need no display.
    const auto reading =
        plinvar::ReadWindowOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (reading.help) {
        std::fputs(plinvar::WindowUsage(), stdout);
        return 0;
    }
    if (reading.version) {
        std::fputs(plinvar::WindowVersionText().c_str(), stdout);
        return 0;
    }
    if (!reading.options) {
        std::fputs(plinvar::WindowUsageError(reading.error).c_str(), stderr);
        return 2;
    }
    // Qt sees no argument of ours: a file named like one of its options stays a file.
    int qtArgc = 1;
    plinvar::CPlinvarApp app(qtArgc, argv);
    return app.InitInstance(*reading.options);
}
