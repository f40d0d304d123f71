#include <gtest/gtest.h>

#include <string>

#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/TftpdFixture.h"
#include "transfer/UploadSession.h"

namespace plinvar {
namespace {

constexpr char kServerAddress[] = "127.0.1.2";

// One upload to the real server, as the run does it.
std::int32_t UploadTo(UploadSession& session, const std::string& imagePath,
                      const std::string& fileName) {
    if (PrepareUpload(session, imagePath) != UPLOAD_OK ||
        !OpenUploadSocket(session, kServerAddress)) {
        return UPLOAD_FILE_ERROR;
    }
    std::int32_t result = SendWriteRequest(session, fileName);
    if (result == UPLOAD_OK) {
        result = SendImage(session);
    }
    CloseUploadSocket(session);
    return result;
}

class TftpdUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::RunningAsRoot()) {
            GTEST_SKIP() << "in.tftpd needs root to bind port 69 on " << kServerAddress;
        }
    }
    test::TempDir m_images;
    test::TftpdFixture m_server;
    UploadSession m_session;
};

TEST_F(TftpdUploadTest, StoresImagesByteForByte) {
    ASSERT_TRUE(m_server.Start(kServerAddress));
    for (const std::size_t size : {std::size_t{1000000}, std::size_t{16776703}}) {
        SCOPED_TRACE(size);
        const std::string image = test::RandomImage(size, static_cast<std::uint32_t>(size));
        const std::string name = "admin_" + std::to_string(size);
        ASSERT_TRUE(test::WriteFile(m_images.File(name), image));
        EXPECT_EQ(UploadTo(m_session, m_images.File(name), name), UPLOAD_OK);
        EXPECT_EQ(m_session.blocksSent.load(), m_session.blockTotal.load());
        const std::string stored = test::ReadFile(m_server.StoredPath(name));
        EXPECT_EQ(stored.size(), image.size());
        EXPECT_TRUE(stored == image) << "stored image differs";
    }
}

TEST_F(TftpdUploadTest, RefusedNameIsRejectedWithTheServersMessage) {
    ASSERT_TRUE(m_server.StartAllowingOnly(kServerAddress, "admin_right"));
    const std::string image = test::RandomImage(5000);
    ASSERT_TRUE(test::WriteFile(m_images.File("image.bin"), image));

    EXPECT_EQ(UploadTo(m_session, m_images.File("image.bin"), "admin_wrong"), UPLOAD_REJECTED);
    EXPECT_EQ(m_session.errorText, "File not found");

    EXPECT_EQ(UploadTo(m_session, m_images.File("image.bin"), "admin_right"), UPLOAD_OK);
    EXPECT_TRUE(test::ReadFile(m_server.StoredPath("admin_right")) == image);
}

}  // namespace
}  // namespace plinvar
