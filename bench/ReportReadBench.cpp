// Reading a report back (--retry-failed): the cost grows linearly with the file, also for
// hostile shapes such as one object with tens of thousands of member names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "report/ReportFormats.h"

namespace {

// A device object with `members` names of its own besides the two required ones.
std::string WideObject(int members) {
    std::string text = "{\"report\":\"plinvar\",\"version\":1,\"devices\":[{";
    for (int i = 0; i < members; ++i) {
        text += "\"m" + std::to_string(i) + "\":0,";
    }
    return text + "\"address\":\"127.0.0.1\",\"outcome\":\"failed\"}]}";
}

void WideDeviceObject(benchmark::State& state) {
    const std::string text = WideObject(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<plinvar::ReportEntry> entries;
        benchmark::DoNotOptimize(plinvar::ReportFromJson(text, entries));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(WideDeviceObject)->Arg(15'000)->Arg(60'000)->Arg(240'000)->Unit(benchmark::kMillisecond);

void FleetReport(benchmark::State& state) {
    std::vector<plinvar::ReportEntry> fleet;
    for (int i = 0; i < state.range(0); ++i) {
        fleet.push_back({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                         "Device " + std::to_string(i), "1.0.3", "1.0.4", "upgraded", "",
                         "Upgraded from 1.0.3 to 1.0.4", std::string(64, 'a'),
                         "2026-12-15T12:34:56.789Z", "2026-12-15T12:35:03.001Z", ""});
    }
    const std::string text = plinvar::ReportToJson(fleet);
    for (auto _ : state) {
        std::vector<plinvar::ReportEntry> entries;
        benchmark::DoNotOptimize(plinvar::ReportFromJson(text, entries));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(FleetReport)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
