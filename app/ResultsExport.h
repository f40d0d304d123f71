#pragma once

#include <string>

#include "report/RunReport.h"
#include "run/DeviceState.h"
#include "text/CredentialMask.h"

namespace plinvar {

// A row of the window's results export, in the columns of a run report. `device` is the
// row's last news from a run, null when no run took the device up. What the device said
// (versions, its messages) goes through `shown`, so no credential of the list lands in the
// file.
ReportEntry ResultEntry(const std::string& address, const std::string& description,
                        const DeviceState* device, const std::string& imageSha256,
                        const CredentialMask& shown);

}  // namespace plinvar
