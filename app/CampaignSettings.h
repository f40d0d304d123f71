#pragma once

#include <string>

#include "run/RunPolicy.h"
#include "transfer/UploadResult.h"

class QSettings;

namespace plinvar {

// How the window's runs go through their devices, chosen in the settings dialog and kept
// between sessions: the run's own policy (devices at once, time limit, expected version,
// failure cap) and the TFTP options asked of every device. The defaults are one device at a
// time, no limits and plain TFTP.
struct CampaignSettings {
    RunPolicy policy;
    TransferOptions transfer;  // block size and window size only
    // The image the expected version was set for: its SHA-256 and file name, empty when none
    // was chosen then. Another image at Start means the version may no longer be the one due.
    std::string expectedForSha256;
    std::string expectedForName;

    friend bool operator==(const CampaignSettings&, const CampaignSettings&) = default;
};

// Whether every value lies in the range plinvar-cli's options take; the window offers no
// other, and keeps no other.
bool IsValid(const CampaignSettings& settings);

// The settings kept in `store`; a value missing or out of its range (a hand-edited file)
// reads as its default.
CampaignSettings LoadCampaignSettings(QSettings& store);
void SaveCampaignSettings(QSettings& store, const CampaignSettings& settings);

// The line under the buttons: only what differs from the defaults, in plinvar-cli's units,
// such as "2 at a time · limit 10m · expect 2.4, skip current · stop after 5 failures ·
// blksize 1428"; "One device at a time, plain TFTP" when nothing does. UTF-8.
std::string CampaignSettingsLine(const CampaignSettings& settings);

}  // namespace plinvar
