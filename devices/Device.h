#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/DeviceAddress.h"

namespace plinvar {

// SNMPv3's protocols as a credentials file names them (see CredentialsFile).
enum class SnmpAuthProtocol { Md5, Sha1, Sha224, Sha256, Sha384, Sha512 };
enum class SnmpPrivProtocol { None, Aes128, Aes192, Aes256 };

// An SNMPv3 user: authenticated always, encrypted too unless `priv` is None.
struct SnmpV3Credentials {
    std::string user;
    SnmpAuthProtocol auth = SnmpAuthProtocol::Sha256;
    std::string authPassphrase;
    SnmpPrivProtocol priv = SnmpPrivProtocol::Aes128;
    std::string privPassphrase;

    friend bool operator==(const SnmpV3Credentials&, const SnmpV3Credentials&) = default;
};

// What a device is asked with: the SNMP community its version is read with (or, when `v3` is
// set, the SNMPv3 user instead), and the upload password that names the file it accepts an
// image under.
struct Credentials {
    std::string community;
    std::string password;
    std::optional<SnmpV3Credentials> v3 = std::nullopt;
    // The credentials profile the line named ("@name"; "" for "@", the default profile) when
    // they come from a credentials file; none when the line held them itself.
    std::optional<std::string> profile = std::nullopt;

    friend bool operator==(const Credentials&, const Credentials&) = default;
};

// Every secret of a device's credentials, for masking; empty ones included.
std::vector<std::string> SecretsOf(const Credentials& credentials);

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
