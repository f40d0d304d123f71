// An agent's answer is decoded by the SNMP library exactly as a query receives it (the
// datagram parsed for the query's SNMPv2c session) and then read for the version text.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "probes/QueryFirmwareVersion.h"
#include "probes/VersionFromAnswer.h"

namespace {

// One session for every input, as a query has: SNMPv2c, never used to send. Its socket
// points at a loopback port nothing listens on.
void* Session() {
    static void* const session = [] {
        plinvar::InitSnmpLibrary();
        netsnmp_session settings;
        snmp_sess_init(&settings);
        settings.version = SNMP_VERSION_2c;
        settings.flags = SNMP_FLAGS_DONT_PROBE;
        char peer[] = "udp:127.0.0.1:9";
        settings.peername = peer;
        char community[] = "public";
        settings.community = reinterpret_cast<u_char*>(community);
        settings.community_len = std::strlen(community);
        return snmp_sess_open(&settings);
    }();
    FUZZ_CHECK(session != nullptr);
    return session;
}

// Whether the variable names the version object, as the library reads the dotted name.
bool NamesTheVersionObject(const netsnmp_variable_list* var) {
    static oid name[MAX_OID_LEN];
    static std::size_t length = [] {
        std::size_t parsed = MAX_OID_LEN;
        FUZZ_CHECK(snmp_parse_oid(plinvar::kFirmwareVersionOid, name, &parsed) != nullptr);
        return parsed;
    }();
    return snmp_oid_compare(var->name, var->name_length, name, length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    void* session = Session();
    // The library may write into the buffer it parses, as into its own receive buffer.
    std::vector<u_char> datagram(data, data + size);
    netsnmp_pdu* pdu = snmp_pdu_create(0);
    FUZZ_CHECK(pdu != nullptr);
    const int parsed =
        snmp_parse(static_cast<struct session_list*>(session), snmp_sess_session(session), pdu,
                   datagram.data(), datagram.size());
    // Only a datagram the library took whole reaches the query.
    if (parsed == SNMPERR_SUCCESS) {
        const std::optional<std::string> version = plinvar::VersionFromAnswer(pdu);
        const netsnmp_variable_list* first = pdu->variables;
        if (pdu->command == SNMP_MSG_REPORT || first == nullptr ||
            pdu->errstat != SNMP_ERR_NOERROR || !NamesTheVersionObject(first)) {
            FUZZ_CHECK(!version);
        } else if (first->type == ASN_OCTET_STR) {
            FUZZ_CHECK(version.has_value());
            FUZZ_CHECK(version->size() == first->val_len);
            FUZZ_CHECK(first->val_len == 0 ||
                       std::memcmp(version->data(), first->val.string, first->val_len) == 0);
        } else if (first->type == ASN_INTEGER) {
            FUZZ_CHECK(version == std::to_string(static_cast<int>(*first->val.integer)));
        } else {
            FUZZ_CHECK(!version);
        }
    }
    snmp_free_pdu(pdu);
    return 0;
}
