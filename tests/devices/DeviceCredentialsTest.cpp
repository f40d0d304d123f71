/*
 * Checks how an access string is split into community and password, and that looking up an address
 * in the table gives the split form of its string.
 */
#include <gtest/gtest.h>

#include <string>

#include "devices/AccessTable.h"
#include "devices/DeviceCredentials.h"

namespace plinvar {
namespace {

TEST(DeviceCredentials, CommunityToFirstColonPasswordToFirstWhiteSpace) {
    struct Case {
        std::string accessString;
        std::string community;
        std::string password;
    };
    // The first colon splits, so "c:p:q" has the password "p:q". White space ends a password but
    // not a community: "community only" has no colon and is kept whole.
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
        const DeviceCredentials credentials = SplitAccessString(c.accessString);
        EXPECT_EQ(credentials.community, c.community);
        EXPECT_EQ(credentials.password, c.password);
    }

    AccessTable access;
    access.Set("10.0.0.1", "lab:pw");
    EXPECT_EQ(LookUpCredentials(access, "10.0.0.1").password, "pw");
    EXPECT_EQ(LookUpCredentials(access, "10.0.0.1").community, "lab");
    // An address that was not set gives empty credentials, just as an empty access string does.
    EXPECT_EQ(LookUpCredentials(access, "10.0.0.2").community, "");
}

}  // namespace
}  // namespace plinvar
