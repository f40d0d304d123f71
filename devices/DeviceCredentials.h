#pragma once

#include <string>
#include <string_view>

namespace plinvar {

class AccessTable;

// The credentials of a device's access string "community:password": the community runs to
// the first ":", the password from there to the first white space (a space ends the
// password, as the device list format has always read it). Without a ":" the password is
// empty.
struct DeviceCredentials {
    std::string community;
    std::string password;
};

DeviceCredentials SplitAccessString(std::string_view accessString);

// The credentials the access table holds for an address; empty ones when it holds none.
DeviceCredentials LookUpCredentials(const AccessTable& access, const std::string& address);

}  // namespace plinvar
