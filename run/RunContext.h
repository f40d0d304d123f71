#pragma once

#include <atomic>
#include <functional>

#include "devices/AccessTable.h"
#include "devices/DeviceTable.h"
#include "devices/SharedPath.h"
#include "platform/StopSignal.h"
#include "run/Clock.h"
#include "run/DeviceServices.h"
#include "run/RunFrontEnd.h"
#include "run/RunTiming.h"

namespace plinvar {

// Everything one run works with. The run owns its stop signal and its write gate: Stop
// raises the one and closes the other, so the stopped run's waits end at once and its late
// table writes come to nothing.
struct RunContext {
    RunContext(DeviceTable& table_, AccessTable& access_, const SharedPath& firmwarePath_,
               Clock& clock_, const RunTiming& timing_, DeviceServicesFactory makeServices_)
        : table(table_),
          access(access_),
          firmwarePath(firmwarePath_),
          clock(clock_),
          timing(timing_),
          makeServices(std::move(makeServices_)) {}

    DeviceTable& table;
    AccessTable& access;
    const SharedPath& firmwarePath;
    Clock& clock;
    RunTiming timing;
    DeviceServicesFactory makeServices;
    // Passes a front-end call through only while this run is current (not stopped).
    std::function<void(const std::function<void(RunFrontEnd&)>&)> report;
    // The end of the run by itself; does nothing for a stopped run.
    std::function<void()> finish;

    StopSignal stop;
    WriteGate gate;
    std::atomic<int> currentRow{-1};
};

}  // namespace plinvar
