/*
 * Runs SplitAccessString over a table of access strings and compares both resulting credentials.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/Device.h"

namespace plinvar {
namespace {

TEST(SplitAccessString, CommunityToFirstColonPasswordToFirstWhiteSpace) {
    struct Case {
        std::string accessString;
        std::string community;
        std::string password;
    };
    // Only the first colon separates, so "c:p:q" keeps "p:q" as password. White space ends the
    // password but not the community, and without a colon everything is community.
    const Case cases[] = {
        {"public:secret", "public", "secret"},
        {"c:pass word", "c", "pass"},
        {"c:p\tq", "c", "p"},
        {"c:p:q", "c", "p:q"},
        {"c:", "c", ""},
        {":", "", ""},
        {"", "", ""},
        {"community only", "community only", ""},
        {"a:0", "a", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accessString);
        const Credentials credentials = SplitAccessString(c.accessString);
        EXPECT_EQ(credentials.community, c.community);
        EXPECT_EQ(credentials.password, c.password);
    }
}

}  // namespace
}  // namespace plinvar
