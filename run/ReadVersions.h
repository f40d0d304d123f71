#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "run/DeviceServices.h"
#include "run/Outcome.h"

namespace plinvar {

class StopSignal;

// One device's answer to the version query, as a run's first read takes it: line feeds
// trimmed, otherwise raw (mask it before showing it). None when the device did not answer,
// or when this machine could not ask it (`localError`, in the system's words) or an SNMPv3
// agent refused the credentials (`refusal`).
struct VersionRead {
    int row = 0;  // in the device list
    std::optional<std::string> version;
    std::string localError;
    // An SNMPv3 agent's refusal of our credentials: the device is there, so it is no
    // silence, and asking again changes nothing.
    SnmpRefusal refusal = SnmpRefusal::None;
    std::chrono::system_clock::time_point askedAt;
    std::chrono::system_clock::time_point answeredAt;  // or given up
    DeviceModel model;  // when the model was asked, from the same answer
};

// What an inventory makes of one answer, against the version `expected` (none: any): a
// device this machine could not ask is a local error, whatever else was read.
VersionState InventoryStateOf(const VersionRead& read, const std::optional<std::string>& expected);

// Reads every device's version through the run's services, as a run's first read does (one
// `DeviceServices` per lane, from `makeServices`; with `askModel`, each device's model in the
// same request), up to `lanes` at once, and hands each
// answer to `ready` in
// list order: a row as soon as it and every row before it are read, so results flow in list
// order while later devices are still asked. `ready` and `progress` (how many devices have
// been read, in any order) are called one at a time. Once `stop` is raised no further device
// is asked; the rows read by then are handed over in list order, past those left unread.
// Returns how many rows were handed over.
int ReadVersionsInListOrder(const std::vector<Device>& devices, int lanes,
                            const DeviceServicesFactory& makeServices, bool askModel,
                            const StopSignal& stop,
                            const std::function<void(const VersionRead&)>& ready,
                            const std::function<void(int read)>& progress = {});

}  // namespace plinvar
