/*
 * Plays an SNMPv3 manager against SnmpV3Agent and checks how it judges user, keys, engine id,
 * boots and time. Encode builds a request from a Request description, the agent answers it for a
 * given moment, and ReadReply verifies and opens the reply with the right user's keys. Time is
 * passed in as an argument, so the tests move the clock without waiting. A Device keeps its boots,
 * time and report counters between calls, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "devsim/SnmpV3Agent.h"
#include "probes/Ber.h"
#include "probes/QueryFirmwareVersion.h"
#include "probes/UsmEngineCache.h"

namespace plinvar {
namespace {

using Clock = SnmpV3Agent::Clock;

const SnmpV3User kUser{"ops", UsmAuth::Sha256, "authpass1", UsmPriv::Aes128, "privpass1"};

// The agent's side of the fixture: a device at 127.0.6.9 with `kUser`, booted at `start`.
struct Device {
    // Members are initialised in this order, and the agent's initialiser reads the three before
    // it, so `agent` must stay last.
    Clock::time_point start = Clock::now();
    Bytes engineId = SimulatedEngineId(0x7f000609);
    UsmEngineCache keyMaker;
    SnmpV3Agent agent{engineId, kUser.name, keyMaker.KeysFor(kUser, engineId), start};
};

// What a manager sends: the version request as `user`, with the engine as it believes it.
struct Request {
    // The defaults describe a request the agent accepts at its start; each case overrides just
    // what it wants to be wrong.
    SnmpV3User user = kUser;
    bool authenticated = true;
    bool encrypted = true;
    std::optional<Bytes> engineId = std::nullopt;  // none: the device's own
    std::uint32_t boots = 1;
    std::uint32_t time = 0;
    unsigned char flags = kFlagReportable;
};

Bytes Encode(Device& device, const Request& request) {
    // Works on a copy, so dropping privacy here leaves the caller's request as it was.
    SnmpV3User user = request.user;
    if (!request.encrypted) {
        user.priv = UsmPriv::None;
    }
    V3Envelope envelope;
    envelope.messageId = 77;
    envelope.flags = request.flags;
    envelope.engine = {request.engineId.value_or(device.engineId), request.boots, request.time};
    envelope.userName = user.name;
    // AES privacy in USM carries an 8-byte salt; a fixed one keeps the packets repeatable.
    envelope.salt = Bytes(8, 3);
    SnmpPdu pdu;
    pdu.requestId = 4242;
    pdu.variables.push_back({ber::ParseDottedOid(kFirmwareVersionOid), ber::kNull, {}});
    UsmEngineCache keyMaker;
    // Keys are localised to the engine id the request names, not necessarily the device's. A
    // request for another engine is therefore consistent in itself and wrong only in its id.
    const UsmLocalKeys keys = keyMaker.KeysFor(user, envelope.engine.id);
    return *EncodeV3Message(envelope, pdu, request.authenticated ? &keys : nullptr);
}

// The reply as the manager reads it with the right user's keys.
struct Read {
    V3Received message;
    SnmpPdu pdu;
    // Stays false for a reply without the auth flag, so false means either unsigned or signed with
    // other keys.
    bool digestGood = false;
};

Read ReadReply(const Device& device, const Bytes& datagram) {
    Read read;
    // Dereferenced unchecked: callers pass only datagrams the agent returned, and one that does
    // not parse breaks the test.
    read.message = *ParseV3Message(datagram);
    UsmEngineCache keyMaker;
    // Uses kUser's keys even if the request came from someone else, since the device knows only
    // this user.
    const UsmLocalKeys keys = keyMaker.KeysFor(kUser, device.engineId);
    if ((read.message.flags & kFlagAuth) != 0) {
        read.digestGood = DigestMatches(datagram, read.message, keys.auth, keys.authKey);
    }
    read.pdu = *OpenScopedPdu(read.message, &keys);
    return read;
}

std::uint32_t ReportedCounter(const SnmpPdu& pdu) {
    // A report names a counter 1.3.6.1.6.3.15.1.1.N.0, and index 9 is N. The enum values of
    // UsmReport equal N, which lets the test compare the two directly.
    return static_cast<std::uint32_t>(pdu.variables.at(0).oid.at(9));
}

TEST(SnmpV3Agent, JudgesEachRequestAsAnAgentWithUserBasedSecurityDoes) {
    // Each of these users differs from kUser in a single field, so the expected report can be
    // traced to that field.
    const SnmpV3User wrongAuth{"ops", UsmAuth::Sha256, "authpass2", UsmPriv::Aes128, "privpass1"};
    const SnmpV3User wrongPriv{"ops", UsmAuth::Sha256, "authpass1", UsmPriv::Aes128, "privpass2"};
    const SnmpV3User otherAuthProtocol{"ops", UsmAuth::Sha1, "authpass1", UsmPriv::Aes128,
                                       "privpass1"};
    const SnmpV3User unknown{"guest", UsmAuth::Sha256, "authpass1", UsmPriv::Aes128, "privpass1"};
    struct Case {
        const char* what;
        Request request;
        std::optional<UsmReport> report;
        bool authenticatedReply;
    };
    // Reports up to the decryption error come back unsigned; a time report is signed, because the
    // request's digest had already proved good. The device stands at boots 1 and time 0, so time
    // 150 is still inside the 150-second window and 151 is just outside.
    const std::vector<Case> cases = {
        {"discovery",
         {.authenticated = false, .encrypted = false, .engineId = Bytes{}},
         UsmReport::UnknownEngineId,
         false},
        {"another engine's id",
         {.engineId = SimulatedEngineId(0x7f000610)},
         UsmReport::UnknownEngineId,
         false},
        {"unknown user", {.user = unknown}, UsmReport::UnknownUserName, false},
        {"no authentication",
         {.authenticated = false, .encrypted = false},
         UsmReport::UnsupportedSecurityLevel,
         false},
        {"wrong auth passphrase", {.user = wrongAuth}, UsmReport::WrongDigest, false},
        {"other auth protocol", {.user = otherAuthProtocol}, UsmReport::WrongDigest, false},
        {"wrong privacy passphrase", {.user = wrongPriv}, UsmReport::DecryptionError, false},
        {"boots of before a restart", {.boots = 0}, UsmReport::NotInTimeWindow, true},
        {"time 151 s ahead", {.time = 151}, UsmReport::NotInTimeWindow, true},
        {"time 150 s ahead", {.time = 150}, std::nullopt, true},
        {"right", {}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case keeps counters and time from carrying over.
        Device device;
        const V3AgentReply reply =
            device.agent.Answer(Encode(device, c.request), "1.0.9", device.start);
        ASSERT_TRUE(reply.datagram);
        EXPECT_EQ(reply.report, c.report);
        const Read read = ReadReply(device, *reply.datagram);
        EXPECT_EQ(read.message.messageId, 77);
        EXPECT_EQ(read.message.engine.id, device.engineId);
        EXPECT_EQ(read.message.engine.boots, 1u);
        EXPECT_EQ(read.digestGood, c.authenticatedReply);
        if (c.report) {
            EXPECT_EQ(read.pdu.type, kPduReport);
            EXPECT_EQ(ReportedCounter(read.pdu), static_cast<std::uint32_t>(*c.report));
            EXPECT_FALSE(read.message.encrypted) << "a report never goes encrypted";
        } else {
            EXPECT_EQ(read.pdu.type, kPduResponse);
            EXPECT_EQ(read.pdu.requestId, 4242);
            EXPECT_TRUE(read.message.encrypted);
            ASSERT_EQ(read.pdu.variables.size(), 1u);
            EXPECT_EQ(read.pdu.variables[0].value, Bytes({'1', '.', '0', '.', '9'}));
        }
    }
}

TEST(SnmpV3Agent, ARestartRaisesTheBootsAndStartsTheTimeAgain) {
    Device device;
    const auto later = device.start + std::chrono::seconds(40);
    // At 40 s after the start the agent's own time is 40 too, so this request is in time before
    // the restart.
    ASSERT_FALSE(device.agent.Answer(Encode(device, {.time = 40}), "1.0.9", later).report);

    // `later` becomes the new zero of the engine time, while the boots go from 1 to 2.
    device.agent.Restart(later);
    EXPECT_EQ(device.agent.Boots(), 2u);
    // The manager still believes boots 1: told so once, with the new boots and time 0.
    const auto stale = device.agent.Answer(Encode(device, {.time = 40}), "2.0.0", later);
    EXPECT_EQ(stale.report, UsmReport::NotInTimeWindow);
    const Read told = ReadReply(device, *stale.datagram);
    EXPECT_TRUE(told.digestGood);
    EXPECT_EQ(told.message.engine.boots, 2u);
    EXPECT_EQ(told.message.engine.time, 0u);

    // Three seconds after the restart, boots 2 and time 3 match the agent again, and the answer
    // carries the version passed with this call.
    const auto afresh = device.agent.Answer(Encode(device, {.boots = 2, .time = 3}), "2.0.0",
                                            later + std::chrono::seconds(3));
    ASSERT_FALSE(afresh.report);
    const Read read = ReadReply(device, *afresh.datagram);
    EXPECT_EQ(read.message.engine.time, 3u);
    EXPECT_EQ(read.pdu.variables.at(0).value, Bytes({'2', '.', '0', '.', '0'}));
}

TEST(SnmpV3Agent, ShowsNothingToAnUnencryptedRequestOfAPrivacyUser) {
    Device device;
    // The digest is good, so this is no USM report: the agent sends a signed response with an
    // error status, and the variable stays null instead of carrying the version.
    const auto reply =
        device.agent.Answer(Encode(device, {.encrypted = false}), "1.0.9", device.start);
    ASSERT_TRUE(reply.datagram);
    const Read read = ReadReply(device, *reply.datagram);
    EXPECT_TRUE(read.digestGood);
    EXPECT_EQ(read.pdu.errorStatus, 16);  // authorizationError
    ASSERT_EQ(read.pdu.variables.size(), 1u);
    EXPECT_EQ(read.pdu.variables[0].type, ber::kNull);
}

TEST(SnmpV3Agent, ReportsOnlyWhenTheSenderAsksAndCountsEachReport) {
    Device device;
    const Request unknownEngine{.authenticated = false, .encrypted = false, .engineId = Bytes{}};
    Request silent = unknownEngine;
    silent.flags = 0;
    // Without the reportable flag the agent still names its verdict to the caller but sends
    // nothing.
    const auto unasked = device.agent.Answer(Encode(device, silent), "1.0.9", device.start);
    EXPECT_EQ(unasked.report, UsmReport::UnknownEngineId);
    EXPECT_FALSE(unasked.datagram);

    const auto asked = device.agent.Answer(Encode(device, unknownEngine), "1.0.9", device.start);
    const Read read = ReadReply(device, *asked.datagram);
    // The unanswered request above was counted as well, so the first report sent already shows 2.
    EXPECT_EQ(read.pdu.variables.at(0).value, Bytes({2}));  // the second such request

    // A well-formed SEQUENCE of 3 bytes that holds only the INTEGER 1: valid BER, but no SNMPv3
    // message, so it draws no reply.
    EXPECT_FALSE(
        device.agent.Answer(Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, "1.0.9", device.start).datagram);
}

}  // namespace
}  // namespace plinvar
