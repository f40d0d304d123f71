#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceList.h"
#include "text/CredentialMask.h"

namespace plinvar {

// Loads the device list for a command, telling the operator on `err` about lines that were
// skipped (by number and reason: a line may hold credentials, so it is never repeated).
// Every credential of the list goes to `shown`, to be masked wherever a device echoes it.
// The list is `text` when given (standard input's), else the file at `path`. None when the
// list cannot be read or holds no device; `err` then says why.
// Lines that name a profile take it from the credentials file at `credentialsPath` (none when
// empty); a file that cannot be used is an input error before any device.
std::optional<std::vector<Device>> LoadDevicesForCommand(const std::string& path,
                                                         const std::optional<std::string>& text,
                                                         const std::string& name,
                                                         const std::string& credentialsPath,
                                                         CredentialMask& shown, std::FILE* err);

}  // namespace plinvar
