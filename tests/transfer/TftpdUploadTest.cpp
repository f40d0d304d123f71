#include <gtest/gtest.h>

#include <string>

#include "fakes/AtftpdFixture.h"
#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/TestAddress.h"
#include "fakes/TftpdFixture.h"
#include "platform/StopSignal.h"
#include "transfer/Upload.h"

namespace plinvar {
namespace {

constexpr char kServerAddress[] = "127.0.1.2";
constexpr char kAtftpdAddress[] = "127.0.1.3";
constexpr char kRefusingAddress[] = "127.0.1.4";

// One upload to the real server, as the run does it.
UploadOutcome UploadTo(const std::string& image, const std::string& fileName,
                       const TransferOptions& options = {},
                       const std::string& address = kServerAddress,
                       std::int32_t* blockTotal = nullptr) {
    const std::vector<unsigned char> bytes(image.begin(), image.end());
    const StopSignal stop;
    UploadTiming timing;
    timing.options = options;
    return Upload(
        bytes, test::Address(address), fileName, timing,
        [blockTotal](std::int32_t, std::int32_t total, bool) {
            if (blockTotal != nullptr) {
                *blockTotal = total;
            }
        },
        stop);
}

// Modes of the options the real servers are tried with, and the blocks each ends up with.
struct OptionMode {
    const char* name;
    TransferOptions options;
    std::int32_t hpaBlocks;     // against tftpd-hpa, which takes blksize and tsize only
    std::int32_t atftpdBlocks;  // against atftpd, which takes windowsize too
};
const std::vector<OptionMode>& OptionModes() {
    // A 1,000,000-byte image: 1954 blocks of 512, 701 of 1428, 125,000 of 8 would pass 32,767.
    static const std::vector<OptionMode> modes = {
        {"blksize 1428", {1428, std::nullopt, false}, 701, 701},
        {"windowsize 16", {std::nullopt, 16, false}, 1954, 1954},
        {"blksize 1428, windowsize 16, tsize", {1428, 16, true}, 701, 701},
        // Windows of blocks this large overflow a receiving socket's buffer on loopback.
        {"blksize 65464", {65464, std::nullopt, false}, 16, 16},
        {"tsize", {std::nullopt, std::nullopt, true}, 1954, 1954},
    };
    return modes;
}

class TftpdUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::RunningAsRoot()) {
            GTEST_SKIP() << "in.tftpd needs root to bind port 69 on " << kServerAddress;
        }
    }
    test::TftpdFixture m_server;
};

TEST_F(TftpdUploadTest, StoresImagesByteForByte) {
    ASSERT_TRUE(m_server.Start(kServerAddress));
    for (const std::size_t size :
         {std::size_t{2048}, std::size_t{1000000}, std::size_t{16776703}}) {
        SCOPED_TRACE(size);
        const std::string image = test::RandomImage(size, static_cast<std::uint32_t>(size));
        const std::string name = "admin_" + std::to_string(size);
        EXPECT_EQ(UploadTo(image, name).result, UploadResult::Ok);
        const std::string stored = test::ReadFile(m_server.StoredPath(name));
        EXPECT_EQ(stored.size(), image.size());
        EXPECT_TRUE(stored == image) << "stored image differs";
    }
}

// Each option mode stores the image byte for byte, in the blocks the server accepted.
TEST_F(TftpdUploadTest, OptionsStoreImagesByteForByte) {
    ASSERT_TRUE(m_server.Start(kServerAddress));
    const std::string image = test::RandomImage(1000000, 15);
    for (const OptionMode& mode : OptionModes()) {
        SCOPED_TRACE(mode.name);
        const std::string name = std::string("admin_") + std::to_string(&mode - &OptionModes()[0]);
        std::int32_t blocks = 0;
        EXPECT_EQ(UploadTo(image, name, mode.options, kServerAddress, &blocks).result,
                  UploadResult::Ok);
        EXPECT_EQ(blocks, mode.hpaBlocks);
        EXPECT_TRUE(test::ReadFile(m_server.StoredPath(name)) == image) << "stored image differs";
    }
}

TEST_F(TftpdUploadTest, OptionsAgainstAtftpdStoreImagesByteForByte) {
    test::AtftpdFixture atftpd;
    if (test::AtftpdFixture::Program().empty()) {
        GTEST_SKIP() << "atftpd is not unpacked: run scripts/unpack-atftp.sh";
    }
    ASSERT_TRUE(atftpd.Start(kAtftpdAddress));
    const std::string image = test::RandomImage(1000000, 16);
    for (const OptionMode& mode : OptionModes()) {
        SCOPED_TRACE(mode.name);
        const std::string name = std::string("admin_") + std::to_string(&mode - &OptionModes()[0]);
        std::int32_t blocks = 0;
        EXPECT_EQ(UploadTo(image, name, mode.options, kAtftpdAddress, &blocks).result,
                  UploadResult::Ok);
        EXPECT_EQ(blocks, mode.atftpdBlocks);
        EXPECT_TRUE(atftpd.ReadStored(name, image.size()) == image) << "stored image differs";
    }
    // Plain RFC 1350 against it too, a whole number of blocks.
    const std::string whole = test::RandomImage(512 * 300, 17);
    EXPECT_EQ(UploadTo(whole, "admin_plain", {}, kAtftpdAddress).result, UploadResult::Ok);
    EXPECT_TRUE(atftpd.ReadStored("admin_plain", whole.size()) == whole);
}

// A server that ignores the options answers ACK 0: the same transfer goes on in plain TFTP.
TEST_F(TftpdUploadTest, IgnoredOptionsFallBackToPlainInTheSameTransfer) {
    test::TftpdFixture refusing;
    ASSERT_TRUE(refusing.StartRefusingOptions(kRefusingAddress));
    const std::string image = test::RandomImage(100000, 18);
    std::int32_t blocks = 0;
    EXPECT_EQ(UploadTo(image, "admin_ignored", {1428, 16, true}, kRefusingAddress, &blocks).result,
              UploadResult::Ok);
    EXPECT_EQ(blocks, 196);
    EXPECT_TRUE(test::ReadFile(refusing.StoredPath("admin_ignored")) == image);
}

TEST_F(TftpdUploadTest, RefusedNameIsRejectedWithTheServersMessage) {
    ASSERT_TRUE(m_server.StartAllowingOnly(kServerAddress, "admin_right"));
    const std::string image = test::RandomImage(5000);

    const UploadOutcome refused = UploadTo(image, "admin_wrong");
    EXPECT_EQ(refused.result, UploadResult::Rejected);
    EXPECT_EQ(refused.deviceMessage, "File not found");

    EXPECT_EQ(UploadTo(image, "admin_right").result, UploadResult::Ok);
    EXPECT_TRUE(test::ReadFile(m_server.StoredPath("admin_right")) == image);
}

}  // namespace
}  // namespace plinvar
