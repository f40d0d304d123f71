// The simulator against the project's own clients: the upload client and the version query
// that an upgrade run uses, with the simulator in a process of its own (the SNMP library is
// not safe to use from two threads of one process).

#include <gtest/gtest.h>

#include <thread>

#include "DevsimProcess.h"
#include "devsim/ImageVersion.h"
#include "fakes/ChildProcess.h"
#include "fakes/TestAddress.h"
#include "platform/StopSignal.h"
#include "probes/QueryFirmwareVersion.h"
#include "transfer/FirmwareImage.h"
#include "transfer/Upload.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;

// Both ports serve every test in this file. That works because each test's DevsimProcess has
// stopped its child by the end of the test, before the next one binds them.
const auto kTftpPort = static_cast<std::uint16_t>(test::DevsimTestPort(4));
const auto kSnmpPort = static_cast<std::uint16_t>(test::DevsimTestPort(5));

// One short try without retries: a device that is restarting costs a poll 300 ms at most, and
// WaitForNewVersion does the repeating.
std::optional<std::string> ReadVersion(const std::string& address, const std::string& community) {
    VersionQuerySettings settings;
    settings.retries = 0;
    settings.timeout = 300ms;
    settings.port = kSnmpPort;
    return QueryFirmwareVersion(test::Address(address), community, settings);
}

UploadOutcome UploadImage(const std::string& address, const std::string& password,
                          const std::string& imagePath, const TransferOptions& options = {}) {
    UploadTiming timing;
    timing.options = options;
    timing.port = kTftpPort;
    timing.requestWait = 1s;
    timing.blockWait = 500ms;
    const FirmwareImage image = LoadFirmwareImage(imagePath);
    // ADD_FAILURE, since the fatal ASSERT macros return without a value and do not compile in a
    // function that returns one. The test fails here even if the caller's checks accept the empty
    // outcome.
    if (!image.bytes) {
        ADD_FAILURE() << "cannot read " << imagePath;
        return {};
    }
    const StopSignal stop;
    return Upload(*image.bytes, test::Address(address), UploadFileName(password), timing, {}, stop);
}

// Polls until the version differs from `before`; none when it never does within `limit`.
std::optional<std::string> WaitForNewVersion(const std::string& address,
                                             const std::string& community,
                                             const std::string& before) {
    // Thirty rounds with a 100 ms pause each: about 3 seconds when every query is answered at
    // once, about 12 when each one runs into its 300 ms timeout. A query without an answer counts
    // as "not yet", because the device may be restarting.
    for (int i = 0; i < 30; ++i) {
        const auto version = ReadVersion(address, community);
        if (version && *version != before) {
            return version;
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Four devices in one run: the first two take an upload and come back with a new version, the last
// two fail in different ways and must keep the old one.
TEST(DevsimWithProjectClients, UpgradesAndFailsAsTheRunExpects) {
    test::TempDir dir;
    test::DevsimProcess program;
    // Device i gets the address 127.0.6.(60 + i), community "public" + i and password "secret" +
    // i. Fault indexes count from 0 as well, so 2 and 3 are the devices at .62 and .63.
    ASSERT_TRUE(program.Start(
        {"--count", "4", "--first", "127.0.6.60", "--tftp-port", std::to_string(kTftpPort),
         "--snmp-port", std::to_string(kSnmpPort), "--restart-seconds", "0.2", "--store",
         dir.File("store"), "--fault", "2:error-mid-data", "--fault", "3:wrong-password"},
        dir.File("devices.dlst"), dir.File("out.txt")));

    // A partial final block (then the client's end packet) and a whole number of blocks.
    std::string partial(1000, '\xee');
    // The marker is 11 characters long and replaces 11, so the image stays at 1000 bytes: one
    // block of 512 and one of 488. The 0xee byte after it ends the version text at "7.7".
    partial.replace(100, 11, "VERSION=7.7");
    // Four blocks of exactly 512 bytes. There is no version marker in it, so the device must
    // report the hash that VersionFromImage computes.
    const std::string whole(2048, 'w');
    ASSERT_TRUE(test::WriteFile(dir.File("partial.bin"), partial));
    ASSERT_TRUE(test::WriteFile(dir.File("whole.bin"), whole));

    struct Case {
        std::string address, community, password, image, path, newVersion;
    };
    const Case good[] = {
        {"127.0.6.60", "public0", "secret0", partial, dir.File("partial.bin"), "7.7"},
        {"127.0.6.61", "public1", "secret1", whole, dir.File("whole.bin"), VersionFromImage(whole)},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.address);
        // Read before the upload, because the wait below ends at the first version that differs
        // from this one.
        const auto before = ReadVersion(c.address, c.community);
        ASSERT_TRUE(before);
        const UploadOutcome upload = UploadImage(c.address, c.password, c.path);
        EXPECT_EQ(upload.result, UploadResult::Ok) << upload.deviceMessage;
        EXPECT_EQ(WaitForNewVersion(c.address, c.community, *before), c.newVersion);
        // The stored file is named after the device's address and must match the image byte for
        // byte, without padding or a lost final block.
        EXPECT_EQ(test::ReadFile(dir.File("store/" + c.address + ".bin")), c.image);
    }

    // The two failures must stay distinct for the client: an error once data is flowing is
    // PeerError, a refused password is Rejected. Each carries the device's own message.
    const UploadOutcome failing = UploadImage("127.0.6.62", "secret2", dir.File("whole.bin"));
    EXPECT_EQ(failing.result, UploadResult::PeerError);
    EXPECT_EQ(failing.deviceMessage, "simulated flash failure");
    const UploadOutcome refused = UploadImage("127.0.6.63", "secret3", dir.File("whole.bin"));
    EXPECT_EQ(refused.result, UploadResult::Rejected);
    EXPECT_EQ(refused.deviceMessage, "Access violation: wrong password");
    // Device i starts with version 1.0.i. Neither failed upload may change it, and one read is
    // enough because no restart is awaited.
    EXPECT_EQ(ReadVersion("127.0.6.62", "public2"), "1.0.2");
    EXPECT_EQ(ReadVersion("127.0.6.63", "public3"), "1.0.3");

    // Stop gives 0 only when the program handles SIGTERM and exits by itself; a child killed by
    // the signal would give -1.
    EXPECT_EQ(program.Stop(), 0);
}

// The options as far as the simulator takes them: blocks of any size, windows of up to 64.
TEST(DevsimWithProjectClients, UploadsWithOptions) {
    // Declared before program and so destroyed after it: the child has ended by the time the
    // folder object goes, even when an ASSERT leaves the test early.
    test::TempDir dir;
    test::DevsimProcess program;
    ASSERT_TRUE(program.Start({"--count", "3", "--first", "127.0.6.64", "--tftp-port",
                               std::to_string(kTftpPort), "--snmp-port", std::to_string(kSnmpPort),
                               "--restart-seconds", "0.2", "--store", dir.File("store")},
                              dir.File("devices.dlst"), dir.File("out.txt")));
    std::string image(300000, '\0');
    // i * 31 alone repeats every 256 bytes; i / 977 shifts the pattern, so a block stored twice or
    // in the wrong place shows. Byte 0 is 0, while byte 1024 is 1.
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 31 + i / 977) & 0xff);
    }
    ASSERT_TRUE(test::WriteFile(dir.File("image.bin"), image));
    // Block size, then window. The 300000 bytes make 211 blocks of 1428 with 120 bytes in the
    // last, and 37 of 8192 with 5088 in the last. At 100 they fill 3000 blocks exactly, so TFTP
    // needs an empty one to mark the end.
    const TransferOptions modes[] = {
        {1428, 16, true},
        {100, 200, false},  // the window lowered to 64
        {8192, 8, true},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string address = "127.0.6." + std::to_string(64 + i);
        const UploadOutcome upload =
            UploadImage(address, "secret" + std::to_string(i), dir.File("image.bin"), modes[i]);
        EXPECT_EQ(upload.result, UploadResult::Ok) << upload.deviceMessage;
        EXPECT_TRUE(
            WaitForNewVersion(address, "public" + std::to_string(i), "1.0." + std::to_string(i)));
        // Compared inside EXPECT_TRUE, so a mismatch does not print both 300000-byte strings.
        EXPECT_TRUE(test::ReadFile(dir.File("store/" + address + ".bin")) == image);
    }
    EXPECT_EQ(program.Stop(), 0);
}

// A device without option support answers the options with ACK 0: the upload goes on in
// plain TFTP within the same transfer and delivers the image.
TEST(DevsimWithProjectClients, FallsBackToPlainWhereOptionsAreIgnored) {
    test::TempDir dir;
    test::DevsimProcess program;
    ASSERT_TRUE(
        program.Start({"--count", "1", "--first", "127.0.6.68", "--tftp-port",
                       std::to_string(kTftpPort), "--snmp-port", std::to_string(kSnmpPort),
                       "--restart-seconds", "0.2", "--store", dir.File("store"), "--no-options"},
                      dir.File("devices.dlst"), dir.File("out.txt")));
    std::string image(100000, '\0');
    // Plain TFTP blocks hold 512 bytes, a multiple of the 256 after which i * 7 repeats. Without i
    // / 313 all full blocks would be equal and a swapped pair would pass; with it, byte 0 is 0 and
    // byte 512 is 1.
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 7 + i / 313) & 0xff);
    }
    ASSERT_TRUE(test::WriteFile(dir.File("image.bin"), image));
    const UploadOutcome upload =
        UploadImage("127.0.6.68", "secret0", dir.File("image.bin"), {1428, 16, true});
    EXPECT_EQ(upload.result, UploadResult::Ok) << upload.deviceMessage;
    EXPECT_TRUE(WaitForNewVersion("127.0.6.68", "public0", "1.0.0"));
    EXPECT_TRUE(test::ReadFile(dir.File("store/127.0.6.68.bin")) == image);
    EXPECT_EQ(program.Stop(), 0);
    // Read after Stop, when the program has ended and its output is complete. The line proves that
    // the client did send options and the device passed over them, so the upload really took the
    // fallback.
    EXPECT_NE(test::ReadFile(dir.File("out.txt")).find("options in the write request ignored"),
              std::string::npos);
}

}  // namespace
}  // namespace plinvar
