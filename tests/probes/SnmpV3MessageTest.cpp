/*
 * Checks the SNMPv3 building blocks without a network: deriving keys from passphrases, and
 * encoding, parsing, authenticating and decrypting a message. Keys go from passphrase to user key
 * to a key localised for one engine, and the privacy key is cut or extended from a localised one.
 * The message test follows the order a receiver uses: parse, check the digest, then open the
 * encrypted part.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probes/Ber.h"
#include "probes/QueryFirmwareVersion.h"
#include "probes/SnmpV3Message.h"
#include "probes/UsmKeys.h"

namespace plinvar {
namespace {

// Reads two digits per byte, so "3003020101" gives five bytes. An odd last digit is ignored, and a
// pair that does not start with a hex digit makes std::stoi throw.
Bytes FromHex(std::string_view hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(
            static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// RFC 3414 appendix A.3: the keys of "maplesyrup", and localised for engine 00..02.
TEST(UsmKeys, MatchTheRfcSamples) {
    const Bytes engine = FromHex("000000000000000000000002");
    struct Case {
        UsmAuth auth;
        const char* userKey;
        const char* localKey;
    };
    const std::vector<Case> cases = {
        {UsmAuth::Md5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
        {UsmAuth::Sha1, "9fb5cc0381497b3793528939ff788d5d79145211",
         "6695febc9288e36282235fc7151f128497b38f3f"},
    };
    for (const Case& c : cases) {
        // The user key is checked before it is localised, so a mismatch shows which of the two
        // steps went wrong.
        const Bytes userKey = PasswordToKey(c.auth, "maplesyrup");
        EXPECT_EQ(userKey, FromHex(c.userKey));
        EXPECT_EQ(LocalizeKey(c.auth, userKey, engine), FromHex(c.localKey));
    }
}

TEST(UsmKeys, ExtendShortKeysForLongerCiphers) {
    const Bytes local = FromHex("6695febc9288e36282235fc7151f128497b38f3f");  // 20 bytes
    // AES-128 needs 16 bytes, so the last 4 of the 20 are left out.
    EXPECT_EQ(PrivKeyFromLocalized(UsmAuth::Sha1, UsmPriv::Aes128, local),
              Bytes(local.begin(), local.begin() + 16));
    const Bytes extended = PrivKeyFromLocalized(UsmAuth::Sha1, UsmPriv::Aes256, local);
    ASSERT_EQ(extended.size(), 32u);
    // The first 20 bytes are the key itself, the rest the start of its hash.
    EXPECT_TRUE(std::equal(local.begin(), local.end(), extended.begin()));
    // AES-256 needs 32 bytes, 12 more than SHA-1 gives. They must not be plain zero padding.
    EXPECT_NE(Bytes(extended.begin() + 20, extended.end()), Bytes(12, 0));
}

// A message made for one agent opens with that agent's keys only, and any changed byte is
// caught by the digest.
TEST(SnmpV3Message, AuthenticatesAndEncryptsAndCatchesTampering) {
    UsmLocalKeys keys;
    keys.auth = UsmAuth::Sha256;
    keys.priv = UsmPriv::Aes128;
    const Bytes engineId = FromHex("80001f8880e9bd0c1d12");
    // Both keys use the same hash and engine but different passphrases. The privacy key takes one
    // step more, which fits the localised key to the cipher's length.
    keys.authKey = LocalizeKey(keys.auth, PasswordToKey(keys.auth, "authpass1"), engineId);
    keys.privKey = PrivKeyFromLocalized(
        keys.auth, keys.priv,
        LocalizeKey(keys.auth, PasswordToKey(keys.auth, "privpass1"), engineId));

    V3Envelope envelope;
    envelope.messageId = 4711;
    // Only the reportable flag is set here. The encoder adds the authentication and privacy flags
    // because it is given keys, as the check on the received flags shows.
    envelope.flags = kFlagReportable;
    envelope.engine = {engineId, 3, 1234};
    envelope.userName = "ops";
    envelope.salt = FromHex("0001020304050607");
    SnmpPdu pdu;
    pdu.requestId = 99;
    pdu.variables.push_back({ber::ParseDottedOid(kFirmwareVersionOid), ber::kNull, {}});
    const auto message = EncodeV3Message(envelope, pdu, &keys);
    ASSERT_TRUE(message);

    const auto received = ParseV3Message(*message);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->messageId, 4711);
    EXPECT_EQ(received->flags, kFlagAuth | kFlagPriv | kFlagReportable);
    EXPECT_EQ(received->userName, "ops");
    EXPECT_EQ(received->engine.boots, 3u);
    EXPECT_TRUE(received->encrypted);
    EXPECT_TRUE(DigestMatches(*message, *received, keys.auth, keys.authKey));
    const auto opened = OpenScopedPdu(*received, &keys);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->requestId, 99);
    ASSERT_EQ(opened->variables.size(), 1u);
    EXPECT_EQ(opened->variables[0].oid, ber::ParseDottedOid(kFirmwareVersionOid));

    Bytes tampered = *message;
    // The last byte belongs to the encrypted part, an octet string, so flipping one of its bits
    // leaves the outer structure intact. The message still parses, and the digest alone has to
    // reveal the change.
    tampered.back() ^= 0x01;
    const auto changed = ParseV3Message(tampered);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(DigestMatches(tampered, *changed, keys.auth, keys.authKey));

    UsmLocalKeys other = keys;
    // Only the authentication key is replaced, with one from another passphrase for the same
    // engine, so nothing else can explain the mismatch.
    other.authKey = LocalizeKey(keys.auth, PasswordToKey(keys.auth, "authpass2"), engineId);
    EXPECT_FALSE(DigestMatches(*message, *received, other.auth, other.authKey));
}

TEST(SnmpV3Message, RefusesWhatIsNotAUserBasedV3Message) {
    // The cut message claims 14 bytes (0x0e) after its first two but has only 12, and its inner
    // header claims 9 and has 7.
    const std::vector<Bytes> inputs = {
        {},
        FromHex("3003020101"),                    // a v2c header
        FromHex("30840000000102"),                // a length beyond the datagram
        FromHex("300e020103300902010102010104"),  // cut inside the header
    };
    for (const Bytes& input : inputs) {
        EXPECT_FALSE(ParseV3Message(input));
    }
}

}  // namespace
}  // namespace plinvar
