/*
 * Sorts the ledger's listed devices into ended, in flight and waiting, words that tally as one
 * line, and estimates the time left from the pace so far. Only the counting reads the ledger; the
 * text and the estimate work on plain numbers handed to them.
 */
#include "app/CampaignCounts.h"

#include "app/RunSummary.h"

namespace plinvar {

namespace {

// Fewer ended devices than this give no pace worth telling.
constexpr int kEndedBeforeEstimate = 3;

}  // namespace

CampaignCounts CountCampaign(const RunLedger& ledger, bool running) {
    CampaignCounts counts;
    for (const LedgerEntry& entry : ledger.Entries()) {
        if (!entry.listed) {
            continue;
        }
        ++counts.devices;
        const bool ofThisRun = running && entry.inRun;
        // An entry of another run number waits whatever state it holds, so this test comes before
        // the state is looked at.
        if (ofThisRun && entry.run != ledger.CurrentRun()) {
            ++counts.waiting;
        } else if (ofThisRun && entry.state && !entry.state->outcome) {
            ++counts.inFlight;
        } else if (ofThisRun && !entry.state) {
            ++counts.waiting;
        } else {
            ++counts.ended.devices;
            ++counts.ended.byOutcome[static_cast<std::size_t>(RunLedger::OutcomeOf(entry))];
        }
    }
    return counts;
}

std::string CampaignCountsText(const CampaignCounts& counts) {
    std::string text = OutcomeCountsText(counts.ended);
    auto add = [&text](int count, const char* words) {
        if (count > 0) {
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + words;
        }
    };
    add(counts.inFlight, "in flight");
    add(counts.waiting, "waiting");
    return text;
}

std::optional<std::chrono::milliseconds> TimeLeft(int ended, int left,
                                                  std::chrono::milliseconds elapsed) {
    if (ended < kEndedBeforeEstimate || left <= 0) {
        return std::nullopt;
    }
    // Multiplied before divided to keep precision: 4 ended in 10000 ms with 6 left gives 60000 / 4
    // = 15000 ms. The guard above keeps the divisor from being zero.
    return elapsed * left / ended;
}

}  // namespace plinvar
