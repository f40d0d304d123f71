#pragma once

#include <chrono>
#include <string>

#include "run/MaintenanceWindow.h"
#include "run/RunEvents.h"

namespace plinvar {

// A moment in this machine's local time, to the minute: "2026-12-18 02:00".
std::string LocalTimeText(std::chrono::system_clock::time_point time);

// "wave 2: 3 of 4 devices succeeded, 100% needed"
std::string WaveResultText(const WaveResult& wave);

// "waiting for the maintenance window: opens 2026-12-18 02:00, closes 2026-12-18 04:00"
std::string WindowWaitText(const RunWindow& window);

// "no further device is taken up: maintenance window closed"
std::string HaltText(const RunHalt& halt);

}  // namespace plinvar
