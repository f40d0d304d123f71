#pragma once

#include <optional>
#include <string>

#include "probes/DeviceModel.h"

struct snmp_pdu;

namespace plinvar {

struct SnmpPdu;

// The version text an agent's answer carries in its first variable: an OCTET STRING byte for
// byte, an INTEGER in decimal. None for a report, an answer with an error-status, an answer
// without variables, or a first variable that names another object than the version's or
// has another type (noSuchObject, noSuchInstance, endOfMibView among them). The other
// variables are ignored.
std::optional<std::string> VersionFromAnswer(const snmp_pdu* answer);
// The same rule for an answer that came in an SNMPv3 message.
std::optional<std::string> VersionFromAnswer(const SnmpPdu& answer);

// The model an answer names, by the same rule: only a response without an error-status counts,
// and only a variable that names sysObjectID.0 with an OBJECT IDENTIFIER or sysDescr.0 with an
// OCTET STRING; anything else leaves that part empty (not known).
DeviceModel ModelFromAnswer(const snmp_pdu* answer);
DeviceModel ModelFromAnswer(const SnmpPdu& answer);

}  // namespace plinvar
