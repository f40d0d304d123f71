#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/Device.h"

namespace plinvar {

// Named credentials kept apart from the device list, in a file only its owner can read:
//
//   default = lab
//   [lab]
//   community = public
//   upload-password = env:LAB_UPLOAD
//   [core]
//   user = ops
//   auth = SHA-256
//   auth-passphrase = file:/run/credentials/plinvar/core-auth
//   privacy = AES-128
//   privacy-passphrase = env:CORE_PRIV
//   upload-password = text:s3cret
//
// A value is taken from the environment (env:NAME), from a file (file:PATH, one line break
// at its end dropped), or as written (text:VALUE, or any value without such a prefix).
// A device line names a profile as address:description:@name, or the default one as
// address:description:@ (two ":" and an "@": never a line of community and password).
struct CredentialProfiles {
    std::map<std::string, Credentials> profiles;
    std::string defaultProfile;  // empty: none
    // Something the operator should know (a protocol asked for by name that is weak).
    std::vector<std::string> warnings;

    // The profile a line named ("" for the default), or none.
    const Credentials* Find(const std::string& name) const;
};

struct CredentialsLoad {
    std::optional<CredentialProfiles> profiles;
    std::string error;  // why not, in the system's words; it never holds a secret
};

// Reads the file at `path`, refused unless it is a regular file of the running user with mode
// 0600 or stricter. A variable or file a value names that is missing is an error too.
CredentialsLoad LoadCredentialsFile(const std::string& path);

// The same for the file's text, already read.
CredentialsLoad ParseCredentials(std::string_view text);

// The protocol names a credentials file takes, for help texts.
inline constexpr const char* kAuthProtocolNames = "SHA-1, SHA-224, SHA-256, SHA-384, SHA-512, MD5";
inline constexpr const char* kPrivProtocolNames =
    "AES-128, AES-192-Blumenthal, AES-256-Blumenthal, none";

}  // namespace plinvar
