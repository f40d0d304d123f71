#pragma once

#include <cstdio>
#include <string>

#include "cli/ShownText.h"

namespace plinvar {

class AccessTable;
class DeviceTable;

// Loads the device list for a command, telling the operator on `err` about lines that were
// skipped (by number and reason: a line may hold credentials, so it is never repeated).
// False when the list cannot be read or holds no device; `err` then says why.
bool LoadDevicesForCommand(const std::string& path, DeviceTable& table, AccessTable& access,
                           ShownText& shown, std::FILE* err);

// The credentials of a device's access string: community before the first ":", the
// password after it up to the first white space.
struct DeviceCredentials {
    std::string community;
    std::string password;
};
DeviceCredentials SplitAccessString(const std::string& accessString);

}  // namespace plinvar
