// The run's own cost per device, beyond the protocol's waits: every network call answers at
// once and every pause is zero, so what is left is the worker, its events and the hand-offs
// to a front end that pulls them. Also the time from Stop to the end of the run's threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "devices/Device.h"
#include "run/UpgradeRun.h"

namespace {

using namespace std::chrono_literals;

// Every device answers at once; the upload is what the two variants below differ in.
class AnsweringServices : public plinvar::DeviceServices {
public:
    plinvar::VersionReading ReadFirmwareVersion(const plinvar::DeviceAddress&,
                                                const plinvar::Credentials&,
                                                const plinvar::StopSignal&) override {
        return {"1.0", {}};
    }
    bool OpenEchoProbe() override { return true; }
    bool EchoOnce(const plinvar::DeviceAddress&, const plinvar::StopSignal&) override {
        return true;
    }
    void CloseEchoProbe() override {}
};

class InstantServices final : public AnsweringServices {
public:
    plinvar::UploadOutcome Upload(std::span<const unsigned char> image,
                                  const plinvar::DeviceAddress&, std::string_view,
                                  const plinvar::TransferOptions&,
                                  const plinvar::UploadProgress& progress,
                                  const plinvar::StopSignal&) override {
        // Rounds up to whole 512-byte blocks: the bench's 100,000 bytes give 100,511 / 512, so
        // 196. An empty image gives 0, and then only the closing report is made.
        const auto blocks = static_cast<std::int32_t>((image.size() + 511) / 512);
        // One report for every tenth block, at 1, 11 and so on to 191 for 196 blocks: 20 calls,
        // and the closing one with true makes 21 per device.
        for (std::int32_t begun = 1; begun <= blocks; begun += 10) {
            progress(begun, blocks, false);
        }
        progress(blocks, blocks, true);
        return {plinvar::UploadResult::Ok, {}};
    }
};

// Blocks in the upload until the run is stopped.
class StallingServices final : public AnsweringServices {
public:
    plinvar::UploadOutcome Upload(std::span<const unsigned char>, const plinvar::DeviceAddress&,
                                  std::string_view, const plinvar::TransferOptions&,
                                  const plinvar::UploadProgress&,
                                  const plinvar::StopSignal& stop) override {
        // The hour only has to outlast the measurement, since the stop signal is what is meant to
        // end the sleep. The result is Stopped however the sleep ends.
        stop.SleepFor(1h);
        return {plinvar::UploadResult::Stopped, {}};
    }
};

// A front end that pulls the events on the thread that is told of them.
class FinishWaiter final : public plinvar::RunObserver {
public:
    // Has to be called before the run starts: RunEventsWaiting uses the pointer without a null
    // check, and it is set here without the lock.
    void Attach(plinvar::UpgradeRun* run) { m_run = run; }
    // Pulls the whole batch under the lock and folds it into two flags. They are or-ed, so a later
    // batch without the event does not wipe out one already seen but not yet waited for.
    void RunEventsWaiting() override {
        std::lock_guard lock(m_mutex);
        for (const plinvar::RunEvent& event : m_run->TakeEvents()) {
            m_started = m_started || event.kind == plinvar::RunEventKind::DeviceTaken;
            m_finished = m_finished || event.kind == plinvar::RunEventKind::RunFinished;
        }
        m_changed.notify_all();
    }
    // Returns at once when the event came before the call. The flag is cleared under the same
    // lock, so the next iteration waits for its own run and not for the last one.
    void WaitForFinish() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_finished; });
        m_finished = false;
    }
    void WaitForStart() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
        m_started = false;
    }

private:
    plinvar::UpgradeRun* m_run = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_started = false;
};

// Holds what a run needs for the length of one benchmark. The run is given frontEnd and clock, so
// both have to outlive it.
struct Bench {
    explicit Bench(int devices, plinvar::DeviceServicesFactory factory) {
        // The process id keeps two benches running at the same time from sharing one image file.
        image = std::filesystem::temp_directory_path() /
                ("plinvar-run-bench-" + std::to_string(::getpid()) + ".bin");
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before LoadFirmwareImage opens it.
        std::ofstream(image, std::ios::binary) << std::string(100'000, 'x');
        firmware = std::make_shared<const plinvar::FirmwareImage>(
            plinvar::LoadFirmwareImage(image.string()));
        // i + 1 becomes the last number of the address, so devices must not exceed 255; the
        // benchmarks below pass 100 and 1.
        for (int i = 0; i < devices; ++i) {
            const auto address = plinvar::ParseDeviceAddress("192.0.2." + std::to_string(i + 1));
            list.push_back({*address, {}, {"public", "secret"}});
        }
        plinvar::RunTiming timing;
        timing.echoPause = timing.fixedRestartPause = timing.responsePause = 0ms;
        run = std::make_unique<plinvar::UpgradeRun>(
            plinvar::RunEnvironment{frontEnd, clock, std::move(factory), timing});
        frontEnd.Attach(run.get());
    }
    // Ends the run before the other members go, and before its image file is removed.
    ~Bench() {
        run.reset();
        std::filesystem::remove(image);
    }

    std::filesystem::path image;
    std::vector<plinvar::Device> list;
    std::shared_ptr<const plinvar::FirmwareImage> firmware;
    FinishWaiter frontEnd;
    plinvar::SystemClock clock;
    std::unique_ptr<plinvar::UpgradeRun> run;
};

// The set-up stays outside the loop and is not timed. Each iteration waits for the finish event
// and then for the threads, so the next Start does not meet threads of the run before.
void RunOverheadPerDevice(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Bench bench(devices, [] { return std::make_unique<InstantServices>(); });
    for (auto _ : state) {
        bench.run->Start(bench.list, bench.firmware);
        bench.frontEnd.WaitForFinish();
        bench.run->WaitForThreads(10s);
    }
    state.SetItemsProcessed(state.iterations() * devices);
    // kIsRate divides the devices by the elapsed time and kInvert turns that over into time per
    // device: 100 devices in 2 ms come to 20 microseconds each.
    state.counters["us_per_device"] =
        benchmark::Counter(static_cast<double>(state.iterations() * devices),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Real time, because the work is done on the run's own threads while this one mostly waits; its
// CPU time would leave that out.
BENCHMARK(RunOverheadPerDevice)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Start is kept out of the timing, and WaitForStart makes sure a device has been taken up before
// the clock goes on. What is timed is Stop and the wait for the threads.
void StopToThreadsEnd(benchmark::State& state) {
    Bench bench(1, [] { return std::make_unique<StallingServices>(); });
    for (auto _ : state) {
        state.PauseTiming();
        bench.run->Start(bench.list, bench.firmware);
        bench.frontEnd.WaitForStart();
        state.ResumeTiming();
        bench.run->Stop();
        bench.run->WaitForThreads(10s);
    }
}
BENCHMARK(StopToThreadsEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
