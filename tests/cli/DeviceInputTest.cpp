// How plinvar-cli tells the operator about the device list it loaded.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/DeviceInput.h"
#include "fakes/ChildProcess.h"

namespace plinvar::test {
namespace {

// Checks what loading a device list prints to the error stream and which passwords it then masks.
// Each test writes a list into a temporary directory, sets its permissions and passes it through
// Load, which captures the messages in memory. The texts are compared whole, so an extra, missing
// or reordered message fails a test too.
struct Loaded {
    bool ok = false;
    std::string err;
};

Loaded Load(const std::string& path, CredentialMask& shown) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&buffer, &size);
    Loaded loaded;
    loaded.ok = LoadDevicesForCommand(path, std::nullopt, path, "", shown, err).has_value();
    // Closing the stream flushes it and settles buffer and size, so the text may be read only
    // after this. The buffer outlives the stream and must be released with free.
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
    // Owner-only access keeps the permission warning out of the exact comparison below.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    CredentialMask shown;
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

// A list others may read gives their credentials away: said once, as ssh says it of a key.
TEST(DeviceInput, AListOthersMayReadIsWarnedOfOnce) {
    TempDir dir;
    const std::string path = dir.File("lab.dlst");
    ASSERT_TRUE(WriteFile(path, "10.0.0.1:first:c1:pw1\n10.0.0.2:second:c2:pw2\n"));
    const std::string warning = "plinvar-cli: warning: the device list " + path +
                                " can be read by other users and holds credentials: chmod 600 " +
                                path + "\n";
    // Only read permission for group or others counts: 0620 lets the group write but stays quiet,
    // while 0640 and 0604 each add one read bit and warn.
    const struct {
        mode_t mode;
        bool warned;
    } cases[] = {{0600, false}, {0400, false}, {0620, false}, {0640, true}, {0604, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        CredentialMask shown;
        const Loaded loaded = Load(path, shown);
        EXPECT_TRUE(loaded.ok);
        // Equality with a single warning also proves it isn't repeated for the second device.
        EXPECT_EQ(loaded.err, c.warned ? warning : "");
    }
}

}  // namespace
}  // namespace plinvar::test
