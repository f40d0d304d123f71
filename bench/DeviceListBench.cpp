// Loading time of large device lists: it must grow linearly with the number of lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devices/DeviceList.h"

namespace {

std::string MakeList(int lines) {
    std::string content = "# generated\n";
    // Reserves about 40 bytes a line up front, so that building a large list seldom has to
    // reallocate.
    content.reserve(static_cast<std::size_t>(lines) * 40);
    for (int i = 0; i < lines; ++i) {
        content += "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) + "." +
                   std::to_string(i % 256) + ":Device " + std::to_string(i) + ":public:secret" +
                   std::to_string(i) + "\n";
    }
    return content;
}

void LoadDeviceListLines(benchmark::State& state) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("plinvar-bench-" + std::to_string(::getpid()) + ".dlst");
    // The temporary stream is closed at the end of this statement, so the whole list is written
    // out before the first load.
    std::ofstream(path, std::ios::binary) << MakeList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const plinvar::DeviceList list = plinvar::LoadDeviceList(path.string());
        benchmark::DoNotOptimize(list.devices.size());
    }
    // Counts lines, not loads, so the items per second stay level across sizes when loading is
    // linear.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    std::filesystem::remove(path);
}
BENCHMARK(LoadDeviceListLines)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->Arg(300'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
