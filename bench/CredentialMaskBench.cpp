// Loading every credential of a device list into the mask and masking one device message.
// Unique credentials (one password per device) must cost about what shared ones do: the
// cost per credential stays flat, and masking a message costs in proportion to its length.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/DeviceInput.h"
#include "text/CredentialMask.h"

namespace {

struct Credentials {
    std::string community;
    std::string password;
};

std::vector<Credentials> MakeFleet(int devices, bool unique) {
    std::vector<Credentials> fleet;
    fleet.reserve(static_cast<std::size_t>(devices));
    for (int i = 0; i < devices; ++i) {
        const std::string n = std::to_string(i);
        fleet.push_back(unique ? Credentials{"c0mm-" + n, "S3cret-pw-" + n}
                               : Credentials{"public", "S3cret-pw"});
    }
    return fleet;
}

void LoadAndMaskOne(benchmark::State& state, bool unique) {
    const std::vector<Credentials> fleet = MakeFleet(static_cast<int>(state.range(0)), unique);
    const std::string message =
        "Access violation: admin_S3cret-pw-4711 (S3cret-pw-4711) refused by 127.0.0.20, "
        "firmware V1.0.4 build 2026-12-15";
    for (auto _ : state) {
        plinvar::CredentialMask mask;
        for (const Credentials& device : fleet) {
            mask.AddSecret(device.community);
            mask.AddSecret(device.password);
        }
        benchmark::DoNotOptimize(mask.Clean(message));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void UniqueCredentials(benchmark::State& state) {
    LoadAndMaskOne(state, true);
}
void SharedCredentials(benchmark::State& state) {
    LoadAndMaskOne(state, false);
}
BENCHMARK(UniqueCredentials)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(SharedCredentials)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The whole of what plinvar-cli does before its first output: the device list read, every
// device's credentials added to the mask; then one message masked.
void LoadListAndMaskOne(benchmark::State& state, bool unique) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("plinvar-mask-bench-" + std::to_string(::getpid()) + ".dlst");
    {
        std::ofstream list(path, std::ios::binary);
        int i = 0;
        for (const Credentials& device : MakeFleet(static_cast<int>(state.range(0)), unique)) {
            list << "10." << i / 65536 << '.' << (i / 256) % 256 << '.' << i % 256 << ":Device "
                 << i << ':' << device.community << ':' << device.password << '\n';
            ++i;
        }
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        plinvar::CredentialMask mask;
        benchmark::DoNotOptimize(
            plinvar::LoadDevicesForCommand(path.string(), std::nullopt, "list", mask, quiet));
        benchmark::DoNotOptimize(mask.Clean("Access violation: admin_S3cret-pw-4711"));
    }
    std::fclose(quiet);
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListWithUniqueCredentials(benchmark::State& state) {
    LoadListAndMaskOne(state, true);
}
void ListWithSharedCredentials(benchmark::State& state) {
    LoadListAndMaskOne(state, false);
}
BENCHMARK(ListWithUniqueCredentials)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListWithSharedCredentials)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Masking one message of growing length against a large registry: the cost follows the
// message, not the number of secrets.
void MaskMessage(benchmark::State& state) {
    plinvar::CredentialMask mask;
    for (const Credentials& device : MakeFleet(100'000, true)) {
        mask.AddSecret(device.community);
        mask.AddSecret(device.password);
    }
    std::string message;
    while (message.size() < static_cast<std::size_t>(state.range(0))) {
        message += "word admin_S3cret-pw-17 c0mm-99 1.0.4 ";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(mask.Clean(message));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(MaskMessage)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// The same with secrets of every length a device list allows (1 to 511 bytes): each place in
// the text is hashed once up to the longest, so the cost still follows the text.
void MaskMessageSecretsOfEveryLength(benchmark::State& state) {
    plinvar::CredentialMask mask;
    for (std::size_t length = 1; length <= 511; ++length) {
        mask.AddSecret(std::string(length, static_cast<char>('a' + length % 26)) + "1");
    }
    std::string message;
    while (message.size() < static_cast<std::size_t>(state.range(0))) {
        message += "word admin_S3cret-pw-17 c0mm-99 1.0.4 ";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(mask.Clean(message));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}
BENCHMARK(MaskMessageSecretsOfEveryLength)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
