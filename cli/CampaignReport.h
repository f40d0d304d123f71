#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

#include "cli/RunView.h"

namespace plinvar {

// The report of a campaign: one entry per device of the board, written anew (atomically)
// after every device, so it stays whole whatever stops the program.
class CampaignReport {
public:
    CampaignReport(std::string path, std::string imageSha256)
        : m_path(std::move(path)), m_imageSha256(std::move(imageSha256)) {}

    // Writes the board as it stands. On failure it tells `err` once and returns false.
    bool Write(const RunView& board, std::FILE* err);

private:
    std::string m_path;
    std::string m_imageSha256;
    bool m_complained = false;
};

// The addresses the report names as not done with success, or none when it cannot be read
// (`err` then says why).
std::optional<std::unordered_set<std::string>> AddressesToRetry(const std::string& reportPath,
                                                                std::FILE* err);

}  // namespace plinvar
