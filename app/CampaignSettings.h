#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "present/ModelImages.h"
#include "run/RunPolicy.h"

class QSettings;

namespace plinvar {

// How the window's runs go through their devices, chosen in the settings dialog and kept
// between sessions: the run's own policy (devices at once, time limit, expected version,
// failure cap, and of the TFTP options the block size and window size). The defaults are one
// device at a time, no limits and plain TFTP.
struct CampaignSettings {
    RunPolicy policy;
    // The image the expected version was set for: its SHA-256 and file name, empty when none
    // was chosen then. Another image at Start means the version may no longer be the one due.
    std::string expectedForSha256;
    std::string expectedForName;
    // The credentials file whose profiles list lines may name ("address:description:@NAME"),
    // kept as a path only: empty when none. Its secrets are read when a list is loaded and
    // never kept with the settings.
    std::string credentialsPath;
    // The maintenance window and the deadline as plinvar-cli's --window and --deadline take
    // them, empty for none; each run works out its window from them when it starts.
    std::string window;
    std::string deadline;
    // The models the chosen image is for, as plinvar-cli's --model takes them; none: every
    // device gets it and no model is asked. Kept as written, even when a hand-edited file
    // makes one no model: dropped, it would widen the devices the image goes to, so Start
    // refuses it instead.
    std::vector<std::string> models;
    // Further images, each for a model, as a campaign file names them: the file (a path only,
    // read at each Start, Plan and Retry), its published SHA-256 (optional here) and the
    // version its devices report after it (none: the expected version above).
    std::vector<NamedModelImage> imagesByModel;

    friend bool operator==(const CampaignSettings&, const CampaignSettings&) = default;
};

// Whether every value lies in the range plinvar-cli's options take; the window offers no
// other, and keeps no other.
bool IsValid(const CampaignSettings& settings);

// Why the models and the images by model cannot be used, in plinvar-cli's words ("Models: a
// model is empty"), or none when they can.
std::optional<std::string> ModelSettingsRefusal(const CampaignSettings& settings);

// The images by model a run of `firmwarePath` takes with these settings, as plinvar-cli's
// --model and --image name them: the chosen image for each of `models`, then the further
// images. Empty without models.
std::vector<NamedModelImage> NamedImagesOf(const CampaignSettings& settings,
                                           const std::string& firmwarePath);

// The settings kept in `store`; a value missing or out of its range (a hand-edited file)
// reads as its default.
CampaignSettings LoadCampaignSettings(QSettings& store);
void SaveCampaignSettings(QSettings& store, const CampaignSettings& settings);

// The line under the buttons: only what differs from the defaults, in plinvar-cli's units,
// such as "2 at a time · limit 10m · expect 2.4, skip current · stop after 5 failures ·
// blksize 1428 · credentials fleet.conf"; "One device at a time, plain TFTP" when nothing
// does. UTF-8.
std::string CampaignSettingsLine(const CampaignSettings& settings);

// Why the credentials file at `path` cannot be used, in plinvar-cli's words ("cannot use the
// credentials file PATH: ..."), or none when it can. Never holds a secret.
std::optional<std::string> CredentialsFileRefusal(const std::string& path);
// The same words for a load that failed with `error`.
std::string CredentialsRefusalText(const std::string& path, const std::string& error);

// The window a run started `now` works in, from the settings' window and deadline; none
// when neither is set (or either is not valid).
std::optional<RunWindow> RunWindowOf(const CampaignSettings& settings,
                                     std::chrono::system_clock::time_point now);

}  // namespace plinvar
