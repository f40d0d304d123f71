#include <gtest/gtest.h>

#include <cstdio>

#include "CliTestSupport.h"
#include "cli/Commands.h"
#include "fakes/ChildProcess.h"
#include "fakes/services/FakeNetwork.h"
#include "platform/Interrupt.h"

namespace plinvar::test {
namespace {

constexpr const char* kNoDescriptor = "Too many open files";

// Runs a command with its output in a file; what it printed.
std::string Output(std::FILE* out) {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, out)) > 0;) {
        text.append(chunk, got);
    }
    return text;
}

CliOptions Options(std::vector<std::string> args) {
    const auto parsed = ParseCliOptions(args);
    EXPECT_TRUE(parsed.options) << parsed.error;
    CliOptions options = parsed.options.value_or(CliOptions{});
    options.devicesText = "127.0.11.250:desk:public:secret\n127.0.11.251:hall:public:secret\n";
    return options;
}

// A failure of this machine is said as such by the inventory and the dry run: never passed
// off as a device that does not answer, and never an exit status of 0.
TEST(CliReadOnly, ALocalFailureIsNoSilentDevice) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("fw.bin"), MakeImage("2.0.0", 20000)));
    const struct {
        std::vector<std::string> args;
        const char* event;
        const char* field;
    } modes[] = {
        {{"--check", "--devices", "-"}, "\"event\":\"version\"", "\"state\":\"local_error\""},
        {{"--dry-run", "--devices", "-", "--firmware", dir.File("fw.bin")},
         "\"event\":\"plan\"",
         "\"plan\":\"local_error\""},
    };
    // Every version query fails on this machine, as one does with no descriptor left for its
    // socket.
    FakeNetwork network;
    for (const char* address : {"127.0.11.250", "127.0.11.251"}) {
        network.devices[address].everyQueryLocalError = kNoDescriptor;
    }
    network.echoAvailable = false;
    Interrupt interrupt;
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.args[0]);
        std::vector<std::string> json = mode.args;
        json.push_back("--json");
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        const Console console{out, err};
        const DeviceServicesFactory services = network.Factory();
        const CliOptions options = Options(json);
        const int status = mode.args[0] == "--check"
                               ? RunCheckCommand(options, console, interrupt, services)
                               : RunDryRunCommand(options, console, interrupt, services);
        EXPECT_EQ(status, 1);
        const std::string events = Output(out);
        EXPECT_NE(events.find(mode.event), std::string::npos) << events;
        EXPECT_NE(events.find(mode.field), std::string::npos) << events;
        EXPECT_NE(events.find("\"error\":\"Too many open files\""), std::string::npos) << events;
        EXPECT_NE(events.find("\"unreachable\":0,\"snmp_refused\":0,\"local_error\":2"),
                  std::string::npos)
            << events;
        std::fclose(out);

        // In words, each device's line and the end say whose failure it was.
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        const Console words{out, err};
        const CliOptions plain = Options(mode.args);
        EXPECT_EQ(mode.args[0] == "--check" ? RunCheckCommand(plain, words, interrupt, services)
                                            : RunDryRunCommand(plain, words, interrupt, services),
                  1);
        const std::string lines = Output(out);
        EXPECT_NE(lines.find("127.0.11.250"), std::string::npos) << lines;
        EXPECT_NE(lines.find("Local error, not the device's: Too many open files"),
                  std::string::npos)
            << lines;
        EXPECT_NE(lines.find("2 not asked (local error)"), std::string::npos) << lines;
        std::fclose(out);
        std::fclose(err);
    }
    EXPECT_TRUE(network.Uploads().empty()) << "a read-only command sent an image";
    EXPECT_EQ(network.Queries("127.0.11.250"), 4);  // once by each command, in each form
}

}  // namespace
}  // namespace plinvar::test
