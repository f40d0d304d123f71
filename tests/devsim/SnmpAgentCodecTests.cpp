/*
 * Drives AnswerVersionQuery with datagrams that net-snmp encodes and reads its answers back
 * through net-snmp's parser. Request builds the manager's packet, the codec under test answers it
 * or stays silent, and Decode turns an answer into plain values to compare. Each test calls
 * PrepareSnmpCodec before it builds a packet.
 */
#include "devsim/SnmpAgentCodec.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace plinvar {
namespace {

// The tests expect the version string for this name; kOther is sysName.0, which the codec is
// expected not to know.
const std::vector<oid> kVersion{1, 3, 6, 1, 4, 1, 32473, 1, 1, 1, 3, 0};
const std::vector<oid> kOther{1, 3, 6, 1, 2, 1, 1, 5, 0};

// The session only borrows the community's bytes, so the string must outlive it; the non-const
// reference keeps temporaries out. No session is ever opened, so none has to be closed.
netsnmp_session Session(long version, std::string& community) {
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = version;
    session.community = reinterpret_cast<u_char*>(community.data());
    session.community_len = community.size();
    return session;
}

// A request as a manager would send it, encoded by the library.
std::string Request(std::string community, int command, const std::vector<std::vector<oid>>& names,
                    long version = SNMP_VERSION_2c, long requestId = 4242) {
    netsnmp_session session = Session(version, community);
    netsnmp_pdu* pdu = snmp_pdu_create(command);
    pdu->version = version;  // the encoder takes it from the PDU, not the session
    pdu->reqid = requestId;
    for (const auto& name : names) {
        snmp_add_null_var(pdu, name.data(), name.size());
    }
    // snmp_build may reallocate the buffer and change the length, so the memory must come from
    // malloc and both are passed by address.
    size_t length = 2048;
    auto* buffer = static_cast<u_char*>(std::malloc(length));
    size_t offset = 0;
    std::string packet;
    if (snmp_build(&buffer, &length, &offset, &session, pdu) == 0) {
        // The packet is written backwards from the buffer's end: with length 2048 and offset 45 it
        // starts at byte 2003. A failed build leaves the result empty.
        packet.assign(reinterpret_cast<char*>(buffer + length - offset), offset);
    }
    std::free(buffer);
    snmp_free_pdu(pdu);
    return packet;
}

// A packet that does not parse leaves these defaults, so the size assertions on `values` catch it.
struct Decoded {
    int command = 0;
    long requestId = 0;
    std::string community;
    std::vector<std::pair<u_char, std::string>> values;  // type and bytes per variable
};

Decoded Decode(const std::string& packet) {
    std::string unused;
    netsnmp_session session = Session(SNMP_VERSION_2c, unused);
    // snmp_parse takes a non-const pointer, hence the copy.
    std::vector<u_char> bytes(packet.begin(), packet.end());
    netsnmp_pdu* pdu = snmp_pdu_create(0);
    Decoded decoded;
    if (snmp_parse(nullptr, &session, pdu, bytes.data(), bytes.size()) == 0) {
        decoded.command = pdu->command;
        decoded.requestId = pdu->reqid;
        decoded.community.assign(reinterpret_cast<char*>(pdu->community), pdu->community_len);
        for (auto* var = pdu->variables; var != nullptr; var = var->next_variable) {
            decoded.values.emplace_back(
                var->type, std::string(reinterpret_cast<char*>(var->val.string), var->val_len));
        }
    }
    snmp_free_pdu(pdu);
    return decoded;
}

TEST(SnmpAgentCodec, AnswersTheVersionQueryForItsCommunity) {
    PrepareSnmpCodec();
    // 777 differs from the default id 4242, so the reply must have echoed it.
    const std::string request = Request("public3", SNMP_MSG_GET, {kVersion}, SNMP_VERSION_2c, 777);
    ASSERT_FALSE(request.empty());
    const auto answer = AnswerVersionQuery(request, "public3", "1.0.3");
    ASSERT_TRUE(answer);
    const Decoded decoded = Decode(*answer);
    EXPECT_EQ(decoded.command, SNMP_MSG_RESPONSE);
    EXPECT_EQ(decoded.requestId, 777);
    EXPECT_EQ(decoded.community, "public3");
    ASSERT_EQ(decoded.values.size(), 1u);
    EXPECT_EQ(decoded.values[0].first, ASN_OCTET_STR);
    EXPECT_EQ(decoded.values[0].second, "1.0.3");
}

TEST(SnmpAgentCodec, AnswersUnknownObjectsWithNoSuchObject) {
    PrepareSnmpCodec();
    // The unknown name comes first: it must neither fail the whole request nor shift the value
    // that belongs to the second name.
    const auto answer =
        AnswerVersionQuery(Request("c", SNMP_MSG_GET, {kOther, kVersion}), "c", "2.0");
    ASSERT_TRUE(answer);
    const Decoded decoded = Decode(*answer);
    ASSERT_EQ(decoded.values.size(), 2u);
    EXPECT_EQ(decoded.values[0].first, SNMP_NOSUCHOBJECT);
    EXPECT_EQ(decoded.values[1].first, ASN_OCTET_STR);
    EXPECT_EQ(decoded.values[1].second, "2.0");
}

TEST(SnmpAgentCodec, StaysSilentForAnythingButAGetWithItsCommunity) {
    PrepareSnmpCodec();
    const std::string good = Request("public0", SNMP_MSG_GET, {kVersion});
    struct Case {
        const char* name;
        std::string datagram;
    };
    // The encoded cases differ from `good` in one respect each. "public00" would pass a comparison
    // of prefixes only, and 70000 bytes are more than a UDP datagram can carry.
    const Case cases[] = {
        {"wrong community", Request("public1", SNMP_MSG_GET, {kVersion})},
        {"community with a longer name", Request("public00", SNMP_MSG_GET, {kVersion})},
        {"empty community", Request("", SNMP_MSG_GET, {kVersion})},
        {"SNMPv1", Request("public0", SNMP_MSG_GET, {kVersion}, SNMP_VERSION_1)},
        {"GetNext", Request("public0", SNMP_MSG_GETNEXT, {kVersion})},
        {"empty datagram", ""},
        {"truncated request", good.substr(0, good.size() / 2)},
        {"garbage", std::string(300, '\x30')},
        {"oversized garbage", std::string(70000, '\xff')},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AnswerVersionQuery(c.datagram, "public0", "1.0.0")) << c.name;
    }
    // Shows that the silence above came from the changes, not from the shared parts of the
    // request.
    EXPECT_TRUE(AnswerVersionQuery(good, "public0", "1.0.0"));
}

}  // namespace
}  // namespace plinvar
