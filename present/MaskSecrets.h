#pragma once

#include <vector>

#include "devices/CredentialsFile.h"
#include "devices/Device.h"
#include "text/CredentialMask.h"

namespace plinvar {

// Every secret of these devices' credentials is masked wherever a device echoes it. Secrets
// already in the mask stay: texts of earlier lists may still be shown.
void MaskSecretsOf(const std::vector<Device>& devices, CredentialMask& mask);
// Every profile of a credentials file, used by a listed device or not.
void MaskSecretsOf(const CredentialProfiles& profiles, CredentialMask& mask);

}  // namespace plinvar
