// How plinvar-cli tells the operator about the device list it loaded.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/DeviceInput.h"
#include "fakes/ChildProcess.h"

namespace plinvar::test {
namespace {

struct Loaded {
    bool ok = false;
    std::string err;
};

Loaded Load(const std::string& path, ShownText& shown) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&buffer, &size);
    Loaded loaded;
    loaded.ok = LoadDevicesForCommand(path, std::nullopt, path, shown, err).has_value();
    std::fclose(err);
    loaded.err.assign(buffer, size);
    std::free(buffer);
    return loaded;
}

TEST(DeviceInput, EveryLineWithoutRowAndEveryWarningIsPrintedByNumberAndReason) {
    TempDir dir;
    const std::string path = dir.File("lab.dlst");
    ASSERT_TRUE(WriteFile(path,
                          "\xEF\xBB\xBF# lab\n"
                          "10.0.0.1:first:c1:pw1\n"
                          "10.0.0.010:octal:c:p\n"
                          "fe80::1:six:c:p\n"
                          "10.0.0.2:d:c2:pass word\n"
                          "\n"
                          "10.0.0.1:again:c3:pw3\n"
                          "10.0.0.3:d:c4\n"));
    ShownText shown;
    const Loaded loaded = Load(path, shown);
    EXPECT_TRUE(loaded.ok);
    const std::string prefix = "plinvar-cli: " + path + " line ";
    EXPECT_EQ(loaded.err,
              prefix + "3 skipped: a number in the address has a leading zero\n" + prefix +
                  "4 skipped: more than three ':' (an IPv6 address, or a ':' in the description "
                  "or credentials)\n" +
                  prefix +
                  "5: warning: text after the password is ignored (the password ends at the "
                  "first space)\n" +
                  prefix + "7: address of line 2 again; its credentials apply\n" + prefix +
                  "8 skipped: fewer than three ':' (a device line is "
                  "address:description:community:password)\n");
    // The passwords that apply are secrets of the shown texts.
    EXPECT_EQ(shown.Clean("admin_pw3 admin_pass"), "admin_*** admin_***");
}

}  // namespace
}  // namespace plinvar::test
