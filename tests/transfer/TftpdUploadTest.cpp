#include <gtest/gtest.h>

#include <string>

#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/TftpdFixture.h"
#include "platform/StopSignal.h"
#include "transfer/Upload.h"

namespace plinvar {
namespace {

constexpr char kServerAddress[] = "127.0.1.2";

// One upload to the real server, as the run does it.
UploadOutcome UploadTo(const std::string& image, const std::string& fileName) {
    const std::vector<unsigned char> bytes(image.begin(), image.end());
    const StopSignal stop;
    return Upload(bytes, ParseIpv4Endpoint(kServerAddress, 0)->address, fileName, UploadTiming{},
                  {}, stop);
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
