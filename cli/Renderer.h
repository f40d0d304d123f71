#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/RunView.h"

namespace plinvar {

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
    // How often Tick is wanted; zero for never.
    virtual std::chrono::milliseconds TickInterval() const { return {}; }
};

std::unique_ptr<Renderer> MakeTerminalRenderer(std::FILE* out, int columns, int rows);
std::unique_ptr<Renderer> MakePlainRenderer(std::FILE* out);
std::unique_ptr<Renderer> MakeJsonRenderer(std::FILE* out);

// The summary table and the totals line, for the terminal and plain output.
void WriteSummary(std::FILE* out, const RunView& board, std::chrono::milliseconds elapsed,
                  int interruptSignal);
std::string FormatSeconds(std::chrono::milliseconds elapsed);

}  // namespace plinvar
