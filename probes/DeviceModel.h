#pragma once

#include <string>

namespace plinvar {

// MIB-II's names for what a device is: sysObjectID.0 (its maker's registered product) and
// sysDescr.0 (free text), answered by every agent.
inline constexpr const char* kSysObjectIdOid = ".1.3.6.1.2.1.1.2.0";
inline constexpr const char* kSysDescrOid = ".1.3.6.1.2.1.1.1.0";

// What a device said it is, as it said it: the object id in dotted form (".1.3.6.1.4.1...."),
// the description byte for byte. Either is empty when the device did not give it; then it
// says nothing about the model.
struct DeviceModel {
    std::string objectId;
    std::string description;

    bool Known() const { return !objectId.empty() || !description.empty(); }
    friend bool operator==(const DeviceModel&, const DeviceModel&) = default;
};

}  // namespace plinvar
