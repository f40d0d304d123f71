#include "probes/VersionFromAnswer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "probes/Ber.h"
#include "probes/QueryFirmwareVersion.h"
#include "probes/SnmpV3Message.h"

namespace plinvar {

namespace {

// The version object's name as the library holds names, read once from its dotted form.
const std::vector<oid>& VersionObjectName() {
    static const std::vector<oid> name = [] {
        std::vector<oid> parts;
        oid part = 0;
        for (const char* c = kFirmwareVersionOid + 1;; ++c) {
            if (*c == '.' || *c == '\0') {
                parts.push_back(part);
                part = 0;
                if (*c == '\0') {
                    break;
                }
            } else {
                part = part * 10 + static_cast<oid>(*c - '0');
            }
        }
        return parts;
    }();
    return name;
}

bool NamesTheVersionObject(const netsnmp_variable_list* var) {
    const std::vector<oid>& name = VersionObjectName();
    return var->name != nullptr &&
           snmp_oid_compare(var->name, var->name_length, name.data(), name.size()) == 0;
}

std::optional<std::string> VersionFromVariable(const netsnmp_variable_list* var) {
    // An answer for another object is not this device's version, whatever it holds.
    if (var == nullptr || !NamesTheVersionObject(var)) {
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
    // An agent that reports an error may still echo a value; none of it is a version.
    if (answer == nullptr || answer->command == SNMP_MSG_REPORT ||
        answer->errstat != SNMP_ERR_NOERROR) {
        return std::nullopt;
    }
    return VersionFromVariable(answer->variables);
}

std::optional<std::string> VersionFromAnswer(const SnmpPdu& answer) {
    if (answer.type != kPduResponse || answer.errorStatus != SNMP_ERR_NOERROR ||
        answer.variables.empty()) {
        return std::nullopt;
    }
    const SnmpVarBind& first = answer.variables.front();
    const std::vector<oid>& name = VersionObjectName();
    if (!std::equal(first.oid.begin(), first.oid.end(), name.begin(), name.end())) {
        return std::nullopt;
    }
    switch (first.type) {
        case ASN_OCTET_STR:
            return std::string(first.value.begin(), first.value.end());
        case ASN_INTEGER: {
            // As the library reads it: a value that needs more than 32 bits is no INTEGER.
            const auto value = ber::DecodeInteger(first.value);
            if (!value || first.value.size() > 4) {
                return std::nullopt;
            }
            char text[16];
            std::snprintf(text, sizeof text, "%d", static_cast<int>(*value));
            return std::string(text);
        }
        default:
            return std::nullopt;
    }
}

}  // namespace plinvar
