/*
 * Picks the firmware version and the device model out of SNMP answers. Each question has two
 * overloads, one for the Net-SNMP library's PDU with its linked list of variables and one for the
 * SnmpPdu of an SNMPv3 message, whose values are still encoded bytes. Both first turn away failed
 * answers, then match object names, then check the type before reading a value. The version comes
 * from the first variable alone, while the model is gathered from the whole list. Expected names
 * are parsed once and kept in function statics.
 */
#include "probes/VersionFromAnswer.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "probes/Ber.h"
#include "probes/QueryFirmwareVersion.h"
#include "probes/SnmpV3Message.h"

namespace plinvar {

namespace {

// A dotted numeric name (".1.3.6...") as the library holds names.
std::vector<oid> LibraryName(const char* dotted) {
    // Skips the leading dot and gathers digits until a dot or the terminator closes a part, so
    // ".1.3.6" gives 1, 3, 6. The terminator has to close a part too, or the last number would be
    // lost. The text must hold nothing but digits and dots, as no other character is checked for.
    std::vector<oid> parts;
    oid part = 0;
    for (const char* c = dotted + 1;; ++c) {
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
}

// The version object's name, read once from its dotted form.
const std::vector<oid>& VersionObjectName() {
    static const std::vector<oid> name = LibraryName(kFirmwareVersionOid);
    return name;
}

// Matches only when length and every part agree, so a name that merely begins with the wanted one
// does not count.
bool Names(const netsnmp_variable_list* var, const std::vector<oid>& name) {
    return var->name != nullptr &&
           snmp_oid_compare(var->name, var->name_length, name.data(), name.size()) == 0;
}

// A template because the library's oid and the 32-bit parts of an SnmpPdu are different number
// types. Parts 1, 3, 6 become ".1.3.6", with the leading dot.
template <typename Number>
std::string DottedText(std::span<const Number> parts) {
    std::string text;
    for (const Number part : parts) {
        text += '.';
        text += std::to_string(part);
    }
    return text;
}

bool NamesTheVersionObject(const netsnmp_variable_list* var) {
    return Names(var, VersionObjectName());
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
                // An empty string is still an answer, unlike the nullopt given for an unusable
                // one.
                return std::string();
            }
            return std::string(reinterpret_cast<const char*>(var->val.string), var->val_len);
        case ASN_INTEGER: {
            if (var->val.integer == nullptr) {
                return std::nullopt;
            }
            // The longest text, "-2147483648", takes 11 characters and a terminator.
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
    // The form with both ends also compares lengths, and it compares element by element across the
    // two number types.
    if (!std::equal(first.oid.begin(), first.oid.end(), name.begin(), name.end())) {
        return std::nullopt;
    }
    switch (first.type) {
        case ASN_OCTET_STR:
            return std::string(first.value.begin(), first.value.end());
        case ASN_INTEGER: {
            // As the library reads it: a value that needs more than 32 bits is no INTEGER.
            const auto value = ber::DecodeInteger(first.value);
            // The octet count is checked as well as the decoding: 2147483648 takes five octets (00
            // 80 00 00 00) and would not survive the cast to int below.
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

// Goes by name and not by position, so the two variables may come in either order and others
// between them are skipped. If a name is repeated, the last usable one wins.
DeviceModel ModelFromAnswer(const snmp_pdu* answer) {
    DeviceModel model;
    if (answer == nullptr || answer->command != SNMP_MSG_RESPONSE ||
        answer->errstat != SNMP_ERR_NOERROR) {
        return model;
    }
    static const std::vector<oid> objectIdName = LibraryName(kSysObjectIdOid);
    static const std::vector<oid> descrName = LibraryName(kSysDescrOid);
    for (const auto* var = answer->variables; var != nullptr; var = var->next_variable) {
        if (Names(var, objectIdName) && var->type == ASN_OBJECT_ID && var->val.objid != nullptr) {
            // For an object identifier val_len counts bytes, not parts: where an oid takes 8
            // bytes, 80 bytes make 10 parts.
            model.objectId =
                DottedText(std::span<const oid>(var->val.objid, var->val_len / sizeof(oid)));
        } else if (Names(var, descrName) && var->type == ASN_OCTET_STR &&
                   var->val.string != nullptr) {
            // The length is passed because the bytes need not end in a terminator.
            model.description.assign(reinterpret_cast<const char*>(var->val.string), var->val_len);
        }
    }
    return model;
}

DeviceModel ModelFromAnswer(const SnmpPdu& answer) {
    DeviceModel model;
    if (answer.type != kPduResponse || answer.errorStatus != SNMP_ERR_NOERROR) {
        return model;
    }
    // Parsed to 32-bit parts, unlike the library names above, so that they compare directly with
    // var.oid.
    static const std::vector<std::uint32_t> objectIdName = ber::ParseDottedOid(kSysObjectIdOid);
    static const std::vector<std::uint32_t> descrName = ber::ParseDottedOid(kSysDescrOid);
    for (const SnmpVarBind& var : answer.variables) {
        if (var.oid == objectIdName && var.type == ber::kOid) {
            // A value that does not decode leaves objectId as it was, and the remaining variables
            // are still read.
            if (const auto parts = ber::DecodeOid(var.value)) {
                model.objectId = DottedText(std::span<const std::uint32_t>(*parts));
            }
        } else if (var.oid == descrName && var.type == ASN_OCTET_STR) {
            model.description.assign(var.value.begin(), var.value.end());
        }
    }
    return model;
}

}  // namespace plinvar
