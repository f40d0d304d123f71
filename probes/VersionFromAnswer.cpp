#include "probes/VersionFromAnswer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdio>

namespace plinvar {

namespace {

std::optional<std::string> VersionFromVariable(const netsnmp_variable_list* var) {
    if (var == nullptr) {
        return std::nullopt;
    }
    switch (var->type) {
        case ASN_OCTET_STR:
            // The library keeps the bytes without a terminator: the length is the only truth.
            if (var->val_len == 0 || var->val.string == nullptr) {
                return std::string();
            }
            return std::string(reinterpret_cast<const char*>(var->val.string), var->val_len);
        case ASN_INTEGER: {
            if (var->val.integer == nullptr) {
                return std::nullopt;
            }
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(*var->val.integer));
            return std::string(text);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> VersionFromAnswer(const snmp_pdu* answer) {
    if (answer == nullptr || answer->command == SNMP_MSG_REPORT) {
        return std::nullopt;
    }
    return VersionFromVariable(answer->variables);
}

}  // namespace plinvar
