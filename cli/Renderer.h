#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/RunView.h"
#include "cli/StyledLine.h"

namespace plinvar {

// How lines look besides what they say.
struct OutputLooks {
    bool colour = false;  // outcomes in colour: a terminal, and nobody asked for none
    SummaryDetail summary = SummaryDetail::Recap;
    // Plain lines: the cells a summary line may take (a terminal's width); 0 for no limit.
    std::size_t summaryWidth = 0;
};

// How the run is shown: live lines on a terminal, plain lines, or JSON events.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void Begin(const RunView& /*board*/) {}
    virtual void OnEvents(const std::vector<ViewChange>& events, const RunView& board,
                          std::chrono::milliseconds elapsed) = 0;
    // Called now and then while nothing happens, so a clock on screen can move.
    virtual void Tick(const RunView& /*board*/, std::chrono::milliseconds /*elapsed*/) {}
    // The run is over: the summary. `interruptSignal` is 0 unless a signal stopped it.
    virtual void Finish(const RunView& board, std::chrono::milliseconds elapsed,
                        int interruptSignal, int exitStatus) = 0;
    // The terminal has a new size: drawn anew at once.
    virtual void Resize(int /*columns*/, int /*rows*/, const RunView& /*board*/,
                        std::chrono::milliseconds /*elapsed*/) {}
    // How often Tick is wanted; zero for never.
    virtual std::chrono::milliseconds TickInterval() const { return {}; }
};

std::unique_ptr<Renderer> MakeTerminalRenderer(std::FILE* out, int columns, int rows,
                                               const OutputLooks& looks = {});
std::unique_ptr<Renderer> MakePlainRenderer(std::FILE* out, const OutputLooks& looks = {});
std::unique_ptr<Renderer> MakeJsonRenderer(std::FILE* out);

// Up to this many devices the summary lists every one; a larger run gets the recap.
inline constexpr int kSummaryListsAllUpTo = 20;

// The summary for the terminal and plain output: the totals, and a table of every device or,
// in a recap, of those that need attention (grouped by outcome, the worst first). Lines take
// at most `width` cells (no limit for 0); a reason too long for its column goes on under it.
void WriteSummary(std::FILE* out, const RunView& board, std::chrono::milliseconds elapsed,
                  int interruptSignal, std::size_t width, const OutputLooks& looks);
std::string FormatSeconds(std::chrono::milliseconds elapsed);

}  // namespace plinvar
