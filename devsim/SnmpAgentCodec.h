#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plinvar {

// The SNMP library's one-time set-up for encoding and decoding messages, without reading
// any MIB or configuration file. Call once before threads start; later calls do nothing.
void PrepareSnmpCodec();

// What a simulated device says it is: MIB-II's sysObjectID.0 (dotted, ".1.3.6.1.4.1....") and
// sysDescr.0. An empty value is not answered (noSuchObject), as by an agent without it.
struct AgentModel {
    std::string objectId;
    std::string description;
};

// The encoded answer to one received datagram, or none when it deserves no answer:
// anything but an SNMPv2c GetRequest, or a request with another community (a real agent
// stays silent then too). The firmware version object is answered with `version`,
// sysObjectID.0 and sysDescr.0 with `model`; any other object in the request with
// noSuchObject. The version object is .1.3.6.1.4.1.32473.1.1.1.3.0.
std::optional<std::string> AnswerVersionQuery(std::string_view datagram, std::string_view community,
                                              std::string_view version,
                                              const AgentModel& model = {});

}  // namespace plinvar
