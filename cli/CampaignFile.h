#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plinvar {

// One image a campaign file names: the file (as written, relative to the campaign file's
// folder unless absolute, resolved in `path`), the SHA-256 it must have, the models it is for
// and the version those devices are to report after it.
struct CampaignImage {
    std::string path;
    std::string sha256;  // lower case
    std::vector<std::string> models;
    std::optional<std::string> expectVersion;
};

struct CampaignFile {
    std::vector<CampaignImage> images;
    std::string error;  // empty when the file was read; else why not, with its line
};

// Reads a campaign file (TOML):
//
//     [[image]]
//     file = "fw-a-2.0.bin"
//     sha256 = "9f86d08..."
//     models = [".1.3.6.1.4.1.32473.2.1", "*model A*"]   # or: model = "..."
//     expect_version = "2.0"                              # optional
//
// The file says which image goes to which device, so it is refused when others may change it
// (see ReadTrustedFile). Unknown keys are refused, so a misspelt one is not silently ignored.
// The images themselves are not read here.
CampaignFile ReadCampaignFile(const std::string& path);

}  // namespace plinvar
