/*
 * Creates files of chosen sizes in a temporary directory, loads them, and checks the reported
 * problem, error text, bytes and digest. Each size also goes through CheckImageSize, so the loader
 * and the bare size check are held to the same limits. A separate file with random content proves
 * that the bytes themselves arrive intact.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "transfer/FirmwareImage.h"
#include "transfer/ImageDigest.h"

namespace plinvar {
namespace {

TEST(LoadFirmwareImage, ReadsWholeImagesAndRefusesUnfitOnes) {
    test::TempDir dir;
    struct Case {
        std::string file;  // written with `size` bytes unless empty
        std::size_t size;
        std::optional<ImageProblem> problem;
    };
    const std::vector<Case> cases = {
        {"empty.bin", 0, ImageProblem::TooShort},
        {"short.bin", 511, ImageProblem::TooShort},
        {"one.bin", 512, std::nullopt},
        {"two.bin", 1000, std::nullopt},
        {"largest.bin", kLargestImage, std::nullopt},
        {"too-large.bin", kLargestImage + 1, ImageProblem::TooLarge},
        {"", 0, ImageProblem::Unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.size));
        // An empty name stands for a file that is never created.
        const std::string path = c.file.empty() ? dir.File("missing.bin") : dir.File(c.file);
        if (!c.file.empty()) {
            ASSERT_TRUE(test::WriteFile(path, {}));
            // Extending an empty file with truncate fills it with zero bytes, so even the largest
            // sizes need no buffer here.
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        }
        const FirmwareImage image = LoadFirmwareImage(path);
        EXPECT_EQ(image.problem, c.problem);
        // The missing file has size 0, so the size check says TooShort where the loader says
        // Unreadable.
        EXPECT_EQ(CheckImageSize(c.size), c.file.empty() ? ImageProblem::TooShort : c.problem);
        EXPECT_EQ(image.bytes != nullptr, !c.problem);
        EXPECT_EQ(image.error.empty(), !c.problem);
        EXPECT_EQ(image.sha256.size(), c.problem ? 0u : 64u);
        if (image.bytes) {
            EXPECT_EQ(image.bytes->size(), c.size);
        }
    }
    EXPECT_EQ(LoadFirmwareImage(dir.Path()).error, "is a directory");
    EXPECT_EQ(LoadFirmwareImage(dir.File("missing.bin")).error, "No such file or directory");
    // Relies on the 511-byte file the loop left in the directory.
    EXPECT_EQ(LoadFirmwareImage(dir.File("short.bin")).error,
              "511 bytes; a firmware image has at least 512 bytes");

    // The files above hold only zeros and could not reveal misplaced bytes.
    const std::string content = test::RandomImage(1500);
    ASSERT_TRUE(test::WriteFile(dir.File("content.bin"), content));
    const FirmwareImage image = LoadFirmwareImage(dir.File("content.bin"));
    ASSERT_TRUE(image.bytes);
    EXPECT_EQ(image.sha256, Sha256Hex(*image.bytes));
    EXPECT_EQ(*image.bytes, std::vector<unsigned char>(content.begin(), content.end()));
}

}  // namespace
}  // namespace plinvar
