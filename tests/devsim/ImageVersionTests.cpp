#include <gtest/gtest.h>

#include "devsim/ImageVersion.h"

namespace plinvar {
namespace {

TEST(ImageVersion, TakesTheTextAfterTheMarkerOrFallsBackToAHash) {
    const std::string longVersion(40, '7');
    struct Case {
        std::string image;
        std::string expected;
    };
    const Case cases[] = {
        {std::string(600, 'x') + "VERSION=2.4.1-rc_3\nmore", "2.4.1-rc_3"},
        {std::string("\0\x01VERSION=9.9", 13), "9.9"},  // zero bytes before the marker
        {"VERSION=1.2 VERSION=3.4", "1.2"},             // the first marker counts
        {"VERSION=" + longVersion, std::string(32, '7')},
        {"VERSION=5.0\xff", "5.0"},    // stops at a byte outside the allowed set
        {"", "811c9dc5"},              // hash of nothing: the hash's starting value
        {"a", "e40c292c"},             // 32-bit FNV-1a of "a"
        {"VERSION= 1.0", "5008b2e7"},  // nothing usable after the marker: the hash
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionFromImage(c.image), c.expected) << c.image.substr(0, 40);
    }
}

TEST(ImageVersion, DifferentImagesWithoutMarkerGetDifferentVersions) {
    const std::string a(1000, 'a');
    std::string b = a;
    b[999] = 'b';
    EXPECT_EQ(VersionFromImage(a).size(), 8u);
    EXPECT_NE(VersionFromImage(a), VersionFromImage(b));
}

}  // namespace
}  // namespace plinvar
