// Linked into every test program: before any test runs, the folders a program keeps the
// user's state and settings in point into the build, whatever the shell or a test runner set.
// A test run started by hand must not leave run records in, nor read settings from, the home
// of whoever runs it.
#include <cstdlib>

namespace {

struct KeepUserFoldersInTheBuild {
    KeepUserFoldersInTheBuild() {
        ::setenv("XDG_STATE_HOME", PLINVAR_TEST_STATE_HOME, 1);
        ::setenv("XDG_CONFIG_HOME", PLINVAR_TEST_CONFIG_HOME, 1);
    }
};

const KeepUserFoldersInTheBuild keepUserFoldersInTheBuild;

}  // namespace
