#pragma once

#include <cstdio>
#include <string>

#include "devices/DeviceCredentials.h"
#include "text/CredentialMask.h"

namespace plinvar {

class AccessTable;
class DeviceTable;

// Loads the device list for a command, telling the operator on `err` about lines that were
// skipped (by number and reason: a line may hold credentials, so it is never repeated).
// False when the list cannot be read or holds no device; `err` then says why.
bool LoadDevicesForCommand(const std::string& path, const std::string& name, DeviceTable& table,
                           AccessTable& access, CredentialMask& shown, std::FILE* err);

}  // namespace plinvar
