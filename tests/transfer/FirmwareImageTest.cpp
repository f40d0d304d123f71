#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {
namespace {

TEST(ReadFirmwareImage, ReadsWholeImagesAndRefusesUnfitOnes) {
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
        const std::string path = c.file.empty() ? dir.File("missing.bin") : dir.File(c.file);
        if (!c.file.empty()) {
            ASSERT_TRUE(test::WriteFile(path, {}));
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        }
        const LoadedImage image = ReadFirmwareImage(path);
        EXPECT_EQ(image.problem, c.problem);
        EXPECT_EQ(CheckImageSize(c.size), c.file.empty() ? ImageProblem::TooShort : c.problem);
        EXPECT_EQ(image.bytes != nullptr, !c.problem);
        if (image.bytes) {
            EXPECT_EQ(image.bytes->size(), c.size);
        }
    }
    EXPECT_EQ(ReadFirmwareImage(dir.Path()).problem, ImageProblem::Unreadable);  // a folder

    const std::string content = test::RandomImage(1500);
    ASSERT_TRUE(test::WriteFile(dir.File("content.bin"), content));
    const LoadedImage image = ReadFirmwareImage(dir.File("content.bin"));
    ASSERT_TRUE(image.bytes);
    EXPECT_EQ(*image.bytes, std::vector<unsigned char>(content.begin(), content.end()));
}

}  // namespace
}  // namespace plinvar
