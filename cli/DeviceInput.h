#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceList.h"
#include "text/CredentialMask.h"

namespace plinvar {

class StopSignal;

// Loads the device list for a command, telling the operator on `err` about lines that were
// skipped (by number and reason: a line may hold credentials, so it is never repeated).
// Every credential of the list goes to `shown`, to be masked wherever a device echoes it.
// The list is `text` when given (standard input's), else the file at `path`. None when the
// list cannot be read or holds no device; `err` then says why. A load that `stop` ends gives
// none and says nothing: the caller tells of the stop.
std::optional<std::vector<Device>> LoadDevicesForCommand(const std::string& path,
                                                         const std::optional<std::string>& text,
                                                         const std::string& name,
                                                         CredentialMask& shown, std::FILE* err,
                                                         const StopSignal* stop = nullptr);

}  // namespace plinvar
