#include <cstdio>
#include <cstring>

#include "PlinvarVersion.h"
#include "app/CPlinvarApp.h"

int main(int argc, char** argv) {
    // Answered before the application starts, so it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("plinvar %s\n", plinvar::kVersionText);
            return 0;
        }
    }
    plinvar::CPlinvarApp app(argc, argv);
    return app.InitInstance();
}
