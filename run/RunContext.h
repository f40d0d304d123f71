#pragma once

#include <atomic>
#include <functional>

#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "devices/SharedPath.h"
#include "platform/StopSignal.h"
#include "run/Clock.h"
#include "run/DeviceServices.h"
#include "run/RunEvents.h"
#include "run/RunTiming.h"

namespace plinvar {

// Everything one run works with. The run owns its stop signal: Stop raises it, so the
// stopped run's waits end at once; its later events are refused where they are published.
struct RunContext {
    RunContext(RunId id_, const DeviceTable& table_, const AccessTable& access_,
               const SharedPath& firmwarePath_, Clock& clock_, const RunTiming& timing_,
               DeviceServicesFactory makeServices_)
        : id(id_),
          table(table_),
          access(access_),
          firmwarePath(firmwarePath_),
          clock(clock_),
          timing(timing_),
          makeServices(std::move(makeServices_)) {}

    const RunId id;
    const DeviceTable& table;
    const AccessTable& access;
    const SharedPath& firmwarePath;
    Clock& clock;
    RunTiming timing;
    DeviceServicesFactory makeServices;
    // Hands an event to the front ends; refused once the run is stopped.
    std::function<void(RunEvent)> publish;
    // The end of the run by itself; does nothing for a stopped run.
    std::function<void()> finish;

    StopSignal stop;
    std::atomic<int> currentRow{-1};
};

}  // namespace plinvar
