#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "platform/LockFile.h"
#include "platform/StopSignal.h"

namespace plinvar {

// Holds the report at `path` for this run, in `held`. False, with the holder on `err`, when
// another run keeps the same report. A lock that cannot be made (a folder this user may not
// write, say) holds nothing and lets the run go on: writing the report finds out.
bool HoldReport(const std::string& path, std::optional<HeldLock>& held, std::FILE* err);
// Holds the report at `path` for reading (shared with other readers), unless it is this run's
// own report at `heldReportPath`. False, in the same words, while another run keeps it: its
// file is then a snapshot of a run still going, not that run's outcome.
bool HoldReportToRead(const std::string& path, const std::string& heldReportPath,
                      std::optional<HeldLock>& held, std::FILE* err);

// True when no listed device is being upgraded by another run on this machine; otherwise
// `err` names them with the runs' processes, before any device is touched. Tells on `err`
// when devices cannot be guarded here at all.
bool NoDeviceHeldElsewhere(const std::vector<Device>& devices, std::FILE* err,
                           const StopSignal* stop = nullptr);

}  // namespace plinvar
