// The cost of writing one JSON event line of plinvar-cli --json, for the two most frequent
// events: upload progress and a device's end.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "cli/JsonLine.h"

namespace {

void ProgressEvent(benchmark::State& state) {
    // Kept outside the loop so that each line carries a new number, which gains digits as the run
    // goes on.
    std::int64_t elapsed = 0;
    for (auto _ : state) {
        // A fresh line for each iteration, so building and destroying it is part of the measured
        // cost.
        plinvar::JsonLine line;
        line.Add("event", "upload")
            .Add("t_ms", ++elapsed)
            .Add("row", 17)
            .Add("address", std::string("127.0.16.20"))
            .Add("percent", 42);
        benchmark::DoNotOptimize(line.Text());
    }
}
BENCHMARK(ProgressEvent);

// Uses more varied values than the progress event: a description with quotes and a non-ASCII
// letter, optionals with and without a value, and a longer reason text. The string temporaries are
// made inside the loop and so are timed too, while `reason` is built once beforehand.
void DoneEvent(benchmark::State& state) {
    std::int64_t elapsed = 0;
    const std::string reason = "Upgraded from V1.0.3 build 2026-11-02 to V1.0.4 build 2026-12-15";
    for (auto _ : state) {
        plinvar::JsonLine line;
        line.Add("event", "done")
            .Add("t_ms", ++elapsed)
            .Add("row", 17)
            .Add("address", std::string("127.0.16.20"))
            .Add("description", std::string("Rack 4, \"north\" Zürich"))
            .Add("outcome", "upgraded")
            .Add("old", std::optional<std::string>("V1.0.3 build 2026-11-02"))
            .Add("new", std::optional<std::string>("V1.0.4 build 2026-12-15"))
            .Add("failure", std::optional<std::string>())
            .Add("reason", reason);
        benchmark::DoNotOptimize(line.Text());
    }
}
BENCHMARK(DoneEvent);

}  // namespace

BENCHMARK_MAIN();
