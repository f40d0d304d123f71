/*
 * Checks Sha256Hex against published digests, from empty input to a million bytes, expecting
 * lowercase hex.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/ImageDigest.h"

namespace plinvar {
namespace {

// FIPS 180-4 examples and the long message of its test set.
TEST(Sha256Hex, MatchesTheKnownDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The 56-byte message cannot fit its padding: 56 bytes, the 0x80 marker and the 8-byte length
    // make 65, one more than a 64-byte block.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Keeps a million letters out of a failure report.
        SCOPED_TRACE(c.message.substr(0, 20));
        const std::vector<unsigned char> bytes(c.message.begin(), c.message.end());
        EXPECT_EQ(Sha256Hex(bytes), c.digest);
    }
}

}  // namespace
}  // namespace plinvar
