#include "app/CPlinvarApp.h"

int main(int argc, char** argv) {
    plinvar::CPlinvarApp app(argc, argv);
    return app.InitInstance();
}
