#pragma once

#include <string>
#include <string_view>

#include "platform/DeviceAddress.h"

namespace plinvar {

// What a device is asked with: the SNMP community its version is read with, and the upload
// password that names the file it accepts an image under.
struct Credentials {
    std::string community;
    std::string password;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// One device of a device list, parsed once when the list is loaded and passed on as it is:
// nothing downstream parses its address or splits its credentials again.
struct Device {
    DeviceAddress address;
    std::string description;
    Credentials credentials;
};

// The credentials of a device line's access string "community:password": the community runs
// to the first ":", the password from there to the first white space (a space ends the
// password, as the device list format has always read it). Without a ":" the password is
// empty.
Credentials SplitAccessString(std::string_view accessString);

}  // namespace plinvar
