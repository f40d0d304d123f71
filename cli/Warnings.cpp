/*
 * Prints each warning on the error stream and, once an event stream is set, repeats it there as
 * one JSON line timed from that moment.
 */
#include "cli/Warnings.h"

#include <chrono>
#include <cstdint>

#include "cli/JsonLine.h"

namespace plinvar {

namespace {

// One program, one output: the events' stream is the process's.
std::FILE* g_events = nullptr;
// Read only while g_events is set, so this default never reaches t_ms.
std::chrono::steady_clock::time_point g_since{};

}  // namespace

void Warn(std::FILE* err, const std::string& text) {
    std::fprintf(err, "plinvar-cli: %s\n", text.c_str());
    if (g_events == nullptr) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - g_since);
    JsonLine line;
    line.Add("event", "warning")
        .Add("t_ms", static_cast<std::int64_t>(elapsed.count()))
        .Add("message", text);
    std::fputs(line.Text().c_str(), g_events);
    std::fputc('\n', g_events);
    // Flushed per warning, so a reader on a pipe need not wait for the buffer to fill.
    std::fflush(g_events);
}

void SendWarningsAsEvents(std::FILE* out) {
    g_events = out;
    g_since = std::chrono::steady_clock::now();
}

}  // namespace plinvar
