#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "run/RunLedger.h"

namespace plinvar {

// The listed devices of the campaign in this window, every run of it (retries included), by
// each device's last outcome; the devices of a run under way that are in flight or still
// wait for their turn counted apart.
struct CampaignCounts {
    RunCounts ended;  // devices whose last turn ended, and devices no run has taken up
    int inFlight = 0;
    int waiting = 0;  // of the run under way, not yet taken up
    int devices = 0;
};

CampaignCounts CountCampaign(const RunLedger& ledger, bool running);

// "3 upgraded, 1 failed, 2 in flight, 24 waiting", outcomes in the summary's order.
std::string CampaignCountsText(const CampaignCounts& counts);

// What is left of a run at the pace of its devices so far, once a few have ended; none
// before. `ended` devices took `elapsed`; `left` are in flight or wait for their turn.
std::optional<std::chrono::milliseconds> TimeLeft(int ended, int left,
                                                  std::chrono::milliseconds elapsed);

}  // namespace plinvar
