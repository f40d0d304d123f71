/*
 * Collects secrets from devices or credential profiles into one mask; both public overloads walk
 * their container and pass each set of credentials to the file-local overload.
 */
#include "present/MaskSecrets.h"

namespace plinvar {

namespace {

void MaskSecretsOf(const Credentials& credentials, CredentialMask& mask) {
    for (const std::string& secret : SecretsOf(credentials)) {
        mask.AddSecret(secret);
    }
}

}  // namespace

// An empty list leaves the mask as it was.
void MaskSecretsOf(const std::vector<Device>& devices, CredentialMask& mask) {
    for (const Device& device : devices) {
        MaskSecretsOf(device.credentials, mask);
    }
}

void MaskSecretsOf(const CredentialProfiles& profiles, CredentialMask& mask) {
    for (const auto& [name, credentials] : profiles.profiles) {
        MaskSecretsOf(credentials, mask);
    }
}

}  // namespace plinvar
