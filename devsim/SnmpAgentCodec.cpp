#include "devsim/SnmpAgentCodec.h"

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace plinvar {

namespace {

// Frees a PDU of the library on every path.
struct PduDeleter {
    void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduDeleter>;

// The firmware version object in numeric form, so no MIB is ever needed to read it.
constexpr oid kVersionObject[] = {1, 3, 6, 1, 4, 1, 32473, 1, 1, 1, 3, 0};

// MIB-II's sysDescr.0 and sysObjectID.0.
constexpr oid kSysDescrObject[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
constexpr oid kSysObjectIdObject[] = {1, 3, 6, 1, 2, 1, 1, 2, 0};

template <std::size_t N>
bool Names(const netsnmp_variable_list* var, const oid (&name)[N]) {
    return snmp_oid_compare(var->name, var->name_length, name, N) == 0;
}

// A dotted object id's sub-identifiers; none for a text that is not one.
std::optional<std::vector<oid>> ObjectIdParts(const std::string& dotted) {
    std::vector<oid> parts;
    std::size_t at = dotted.starts_with('.') ? 1 : 0;
    while (at < dotted.size()) {
        std::size_t end = dotted.find('.', at);
        end = end == std::string::npos ? dotted.size() : end;
        char* stop = nullptr;
        const std::string part = dotted.substr(at, end - at);
        const unsigned long value = std::strtoul(part.c_str(), &stop, 10);
        if (part.empty() || *stop != '\0') {
            return std::nullopt;
        }
        parts.push_back(static_cast<oid>(value));
        at = end + 1;
    }
    if (parts.size() < 2) {
        return std::nullopt;
    }
    return parts;
}

const netsnmp_variable_list* AddValue(netsnmp_pdu* response, const netsnmp_variable_list* var,
                                      std::string_view version, const AgentModel& model) {
    if (Names(var, kVersionObject)) {
        return snmp_pdu_add_variable(response, var->name, var->name_length, ASN_OCTET_STR,
                                     version.data(), version.size());
    }
    if (Names(var, kSysDescrObject) && !model.description.empty()) {
        return snmp_pdu_add_variable(response, var->name, var->name_length, ASN_OCTET_STR,
                                     model.description.data(), model.description.size());
    }
    if (Names(var, kSysObjectIdObject)) {
        if (const auto parts = ObjectIdParts(model.objectId)) {
            return snmp_pdu_add_variable(response, var->name, var->name_length, ASN_OBJECT_ID,
                                         parts->data(), parts->size() * sizeof(oid));
        }
    }
    return snmp_pdu_add_variable(response, var->name, var->name_length, SNMP_NOSUCHOBJECT, nullptr,
                                 0);
}

// Encodes a response PDU; the library builds it from the end of a buffer it may grow.
std::optional<std::string> Encode(netsnmp_session& session, netsnmp_pdu* pdu) {
    size_t bufferLength = 2048;
    auto* buffer = static_cast<u_char*>(std::malloc(bufferLength));
    if (buffer == nullptr) {
        return std::nullopt;
    }
    size_t offset = 0;
    std::optional<std::string> packet;
    if (snmp_build(&buffer, &bufferLength, &offset, &session, pdu) == 0 && offset <= bufferLength) {
        const auto* start = buffer + bufferLength - offset;
        packet.emplace(reinterpret_cast<const char*>(start), offset);
    }
    std::free(buffer);
    return packet;
}

}  // namespace

void PrepareSnmpCodec() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Filling a session record runs the library's own set-up; init_snmp would also read
        // every MIB and configuration file, which a simulated device has no use for.
        netsnmp_session unused;
        snmp_sess_init(&unused);
        // Hostile datagrams would make the library complain on standard error; the
        // simulator's own lines say what a reader needs.
        snmp_disable_log();
    });
}

std::optional<std::string> AnswerVersionQuery(std::string_view datagram, std::string_view community,
                                              std::string_view version, const AgentModel& model) {
    if (datagram.empty()) {
        return std::nullopt;
    }
    PrepareSnmpCodec();
    netsnmp_session session;
    snmp_sess_init(&session);
    session.version = SNMP_VERSION_2c;

    // The parser works in place on a buffer it may write to, so it gets a copy.
    std::vector<u_char> bytes(datagram.begin(), datagram.end());
    PduPtr request(snmp_pdu_create(SNMP_MSG_GET));
    if (!request || snmp_parse(nullptr, &session, request.get(), bytes.data(), bytes.size()) != 0) {
        return std::nullopt;
    }
    if (request->version != SNMP_VERSION_2c || request->command != SNMP_MSG_GET ||
        request->community == nullptr || request->community_len != community.size() ||
        std::memcmp(request->community, community.data(), community.size()) != 0) {
        return std::nullopt;
    }

    PduPtr response(snmp_pdu_create(SNMP_MSG_RESPONSE));
    if (!response) {
        return std::nullopt;
    }
    response->version = SNMP_VERSION_2c;
    response->reqid = request->reqid;
    response->msgid = request->msgid;
    response->errstat = SNMP_ERR_NOERROR;
    response->errindex = 0;
    response->community = static_cast<u_char*>(std::malloc(community.size() + 1));
    if (response->community == nullptr) {
        return std::nullopt;
    }
    std::memcpy(response->community, community.data(), community.size());
    response->community_len = community.size();

    for (auto* var = request->variables; var != nullptr; var = var->next_variable) {
        if (AddValue(response.get(), var, version, model) == nullptr) {
            return std::nullopt;
        }
    }
    return Encode(session, response.get());
}

}  // namespace plinvar
