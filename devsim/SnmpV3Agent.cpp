#include "devsim/SnmpV3Agent.h"

#include <algorithm>

#include "probes/Ber.h"
#include "probes/DeviceModel.h"
#include "probes/QueryFirmwareVersion.h"

namespace plinvar {

namespace {

// usmStats (RFC 3414 section 5): 1.3.6.1.6.3.15.1.1.N.0
constexpr std::uint32_t kUsmStats[] = {1, 3, 6, 1, 6, 3, 15, 1, 1};
constexpr std::uint32_t kTimeWindow = 150;
constexpr std::uint32_t kLastBoots = 0x7fffffff;
constexpr unsigned char kCounter32 = 0x41;
constexpr unsigned char kNoSuchObject = 0x80;
constexpr std::int32_t kAuthorizationError = 16;
// IANA's enterprise number for documentation, with the top bit RFC 3411 asks for.
constexpr unsigned char kEngineIdPrefix[] = {0x80, 0x00, 0x7e, 0xd9, 0x05};

// A value's content octets as BER gives them for `tag`.
Bytes EncodedContent(std::int64_t value, unsigned char tag) {
    ber::Buffer element;
    ber::AppendInteger(element, value, tag);
    ber::Reader reader(element);
    const auto read = reader.Next();
    return read ? Bytes(read->content.begin(), read->content.end()) : Bytes();
}

const std::vector<std::uint32_t>& VersionObject() {
    static const std::vector<std::uint32_t> name = ber::ParseDottedOid(kFirmwareVersionOid);
    return name;
}

// The value of the model's object id as a variable carries it: the OID's content octets.
Bytes ObjectIdValue(const std::string& dotted) {
    ber::Buffer element;
    const std::vector<std::uint32_t> parts = ber::ParseDottedOid(dotted);
    ber::AppendOid(element, parts);
    ber::Reader reader(element);
    const auto read = reader.Next();
    return read ? Bytes(read->content.begin(), read->content.end()) : Bytes();
}

// The answer to one variable asked: the version, the model's parts, or noSuchObject.
SnmpVarBind AnswerVariable(const std::vector<std::uint32_t>& asked, std::string_view version,
                           const AgentModel& model) {
    static const std::vector<std::uint32_t> objectId = ber::ParseDottedOid(kSysObjectIdOid);
    static const std::vector<std::uint32_t> description = ber::ParseDottedOid(kSysDescrOid);
    if (asked == VersionObject()) {
        return {asked, ber::kOctetString, Bytes(version.begin(), version.end())};
    }
    if (asked == objectId && !model.objectId.empty()) {
        return {asked, ber::kOid, ObjectIdValue(model.objectId)};
    }
    if (asked == description && !model.description.empty()) {
        return {asked, ber::kOctetString,
                Bytes(model.description.begin(), model.description.end())};
    }
    return {asked, kNoSuchObject, {}};
}

}  // namespace

const char* UsmReportName(UsmReport report) {
    switch (report) {
        case UsmReport::UnsupportedSecurityLevel:
            return "unsupportedSecLevels";
        case UsmReport::NotInTimeWindow:
            return "notInTimeWindows";
        case UsmReport::UnknownUserName:
            return "unknownUserNames";
        case UsmReport::UnknownEngineId:
            return "unknownEngineIDs";
        case UsmReport::WrongDigest:
            return "wrongDigests";
        case UsmReport::DecryptionError:
            return "decryptionErrors";
    }
    return "unknown";
}

Bytes SimulatedEngineId(std::uint32_t addressHostOrder) {
    const std::string maker = "plinvar-devsim";
    // Room taken first and filled byte by byte: GCC 12 at -O3 misreads a range insert into a
    // vector built from the fixed prefix as a copy out of bounds.
    Bytes id;
    id.reserve(std::size(kEngineIdPrefix) + maker.size() + 4);
    for (const unsigned char byte : kEngineIdPrefix) {
        id.push_back(byte);
    }
    for (const char c : maker) {
        id.push_back(static_cast<unsigned char>(c));
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        id.push_back(static_cast<unsigned char>(addressHostOrder >> shift));
    }
    return id;
}

SnmpV3Agent::SnmpV3Agent(Bytes engineId, std::string userName, UsmLocalKeys keys,
                         Clock::time_point bootedAt)
    : m_engineId(std::move(engineId)),
      m_userName(std::move(userName)),
      m_keys(std::move(keys)),
      m_bootedAt(bootedAt) {}

void SnmpV3Agent::Restart(Clock::time_point now) {
    if (m_boots < kLastBoots) {
        ++m_boots;
    }
    m_bootedAt = now;
}

UsmEngine SnmpV3Agent::EngineAt(Clock::time_point now) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - m_bootedAt).count();
    return {m_engineId, m_boots,
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, kLastBoots))};
}

Bytes SnmpV3Agent::NextSalt() {
    const std::uint64_t salt = m_salt++;
    Bytes bytes(8);
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(salt >> (56 - 8 * i));
    }
    return bytes;
}

V3AgentReply SnmpV3Agent::Report(UsmReport report, const V3Received& request,
                                 std::int32_t requestId, const UsmLocalKeys* keys,
                                 Clock::time_point now) {
    std::uint32_t& counter = m_counters[static_cast<std::size_t>(report)];
    ++counter;
    V3AgentReply reply;
    reply.report = report;
    // RFC 3412: a failed request is reported only when its sender asked for reports.
    if ((request.flags & kFlagReportable) == 0) {
        return reply;
    }
    SnmpPdu pdu;
    pdu.type = kPduReport;
    pdu.requestId = requestId;
    std::vector<std::uint32_t> name(std::begin(kUsmStats), std::end(kUsmStats));
    name.push_back(static_cast<std::uint32_t>(report));
    name.push_back(0);
    pdu.variables.push_back({std::move(name), kCounter32, EncodedContent(counter, kCounter32)});
    V3Envelope envelope;
    envelope.messageId = request.messageId;
    envelope.engine = EngineAt(now);
    envelope.userName = request.userName;
    reply.datagram = EncodeV3Message(envelope, pdu, keys);
    return reply;
}

V3AgentReply SnmpV3Agent::Answer(std::span<const unsigned char> datagram, std::string_view version,
                                 Clock::time_point now, const AgentModel& model) {
    const auto request = ParseV3Message(datagram);
    if (!request) {
        return {};
    }
    // A report names the request it answers when the request can be read unencrypted.
    std::int32_t requestId = 0;
    if (!request->encrypted) {
        if (const auto plain = OpenScopedPdu(*request, nullptr)) {
            requestId = plain->requestId;
        }
    }
    if (request->engine.id != m_engineId) {
        return Report(UsmReport::UnknownEngineId, *request, requestId, nullptr, now);
    }
    if (request->userName != m_userName) {
        return Report(UsmReport::UnknownUserName, *request, requestId, nullptr, now);
    }
    const bool encrypted = (request->flags & kFlagPriv) != 0;
    if ((request->flags & kFlagAuth) == 0 || (encrypted && m_keys.priv == UsmPriv::None)) {
        return Report(UsmReport::UnsupportedSecurityLevel, *request, requestId, nullptr, now);
    }
    if (!DigestMatches(datagram, *request, m_keys.auth, m_keys.authKey)) {
        return Report(UsmReport::WrongDigest, *request, requestId, nullptr, now);
    }
    // The one report that goes authenticated: it carries this engine's boots and time, which
    // a manager may then believe.
    UsmLocalKeys authOnly = m_keys;
    authOnly.priv = UsmPriv::None;
    authOnly.privKey.clear();
    const UsmEngine engine = EngineAt(now);
    const std::uint32_t said = request->engine.time;
    const std::uint32_t gap = said > engine.time ? said - engine.time : engine.time - said;
    if (engine.boots == kLastBoots || request->engine.boots != engine.boots || gap > kTimeWindow) {
        return Report(UsmReport::NotInTimeWindow, *request, requestId, &authOnly, now);
    }
    const auto pdu = OpenScopedPdu(*request, &m_keys);
    if (!pdu) {
        return Report(UsmReport::DecryptionError, *request, requestId, nullptr, now);
    }
    if (pdu->type != kPduGet) {
        return {};
    }

    SnmpPdu response;
    response.type = kPduResponse;
    response.requestId = pdu->requestId;
    const bool mayAnswer = encrypted || m_keys.priv == UsmPriv::None;
    for (const SnmpVarBind& asked : pdu->variables) {
        if (!mayAnswer) {
            response.variables.push_back({asked.oid, ber::kNull, {}});
        } else {
            response.variables.push_back(AnswerVariable(asked.oid, version, model));
        }
    }
    if (!mayAnswer) {
        // The user reads only with privacy: an unencrypted request is authentic but not
        // allowed to see anything, as an access rule for authPriv refuses it.
        response.errorStatus = kAuthorizationError;
        response.errorIndex = response.variables.empty() ? 0 : 1;
    }
    V3Envelope envelope;
    envelope.messageId = request->messageId;
    envelope.engine = engine;
    envelope.userName = m_userName;
    envelope.salt = NextSalt();
    V3AgentReply reply;
    reply.datagram = EncodeV3Message(envelope, response, encrypted ? &m_keys : &authOnly);
    return reply;
}

}  // namespace plinvar
