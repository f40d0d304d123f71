// Linked into every test program: before any test runs, the folders a program keeps the
// user's state and settings in point into the build, whatever the shell or a test runner set.
// A test run started by hand must not leave run records in, nor read settings from, the home
// of whoever runs it. Each test program has folders of its own: programs run side by side,
// and settings one of them chooses must not reach another.
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct KeepUserFoldersInTheBuild {
    KeepUserFoldersInTheBuild() {
        const std::string program = program_invocation_short_name;
        ::setenv("XDG_STATE_HOME", (PLINVAR_TEST_STATE_HOME "/" + program).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (PLINVAR_TEST_CONFIG_HOME "/" + program).c_str(), 1);
    }
};

const KeepUserFoldersInTheBuild keepUserFoldersInTheBuild;

}  // namespace
