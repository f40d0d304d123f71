// The run's own cost per device, beyond the protocol's waits: every network call answers at
// once and every pause is zero, so what is left is the worker's table writes, the progress
// monitor's thread and the hand-offs. Also the time from Stop to the end of the run's threads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "run/UpgradeRun.h"
#include "transfer/UploadSession.h"

namespace {

using namespace std::chrono_literals;

// Every device answers at once; the upload is what the two variants below differ in.
class AnsweringServices : public plinvar::DeviceServices {
public:
    std::optional<std::string> QueryFirmwareVersion(const std::string&, const std::string&,
                                                    const plinvar::StopSignal&) override {
        return "1.0";
    }
    bool OpenEchoProbe() override { return true; }
    bool EchoOnce(const std::string&, const plinvar::StopSignal&) override { return true; }
    void CloseEchoProbe() override {}
};

class InstantServices final : public AnsweringServices {
public:
    std::int32_t Upload(plinvar::UploadSession& session, const std::string&,
                        const std::string&) override {
        session.blocksSent = session.blockTotal.load();
        return plinvar::UPLOAD_OK;
    }
};

// Blocks in the upload until the run is stopped.
class StallingServices final : public AnsweringServices {
public:
    std::int32_t Upload(plinvar::UploadSession& session, const std::string&,
                        const std::string&) override {
        session.stop->SleepFor(1h);
        return plinvar::UPLOAD_STOPPED;
    }
};

class FinishWaiter final : public plinvar::RunFrontEnd {
public:
    void ShowMessage(const std::string&) override {}
    void SetButtonCaption(const std::string&) override {}
    void DeviceStarted(int, const std::string&) override {
        std::lock_guard lock(m_mutex);
        m_started = true;
        m_changed.notify_all();
    }
    void RunFinished() override {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }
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
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_finished = false;
    bool m_started = false;
};

struct Bench {
    explicit Bench(int devices, plinvar::DeviceServicesFactory factory) {
        image = std::filesystem::temp_directory_path() /
                ("plinvar-run-bench-" + std::to_string(::getpid()) + ".bin");
        std::ofstream(image, std::ios::binary) << std::string(100'000, 'x');
        firmware.Set(image.string());
        for (int i = 0; i < devices; ++i) {
            const std::string address = "192.0.2." + std::to_string(i + 1);
            table.InsertDevice(i, address);
            access.Set(address, "public:secret");
        }
        plinvar::RunTiming timing;
        timing.echoPause = timing.fixedRestartPause = timing.responsePause = 0ms;
        run = std::make_unique<plinvar::UpgradeRun>(plinvar::RunEnvironment{
            table, access, firmware, frontEnd, clock, std::move(factory), timing});
    }
    ~Bench() {
        run.reset();
        std::filesystem::remove(image);
    }

    std::filesystem::path image;
    plinvar::DeviceTable table;
    plinvar::AccessTable access;
    plinvar::SharedPath firmware;
    FinishWaiter frontEnd;
    plinvar::SystemClock clock;
    std::unique_ptr<plinvar::UpgradeRun> run;
};

void RunOverheadPerDevice(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    Bench bench(devices, [] { return std::make_unique<InstantServices>(); });
    for (auto _ : state) {
        bench.run->StartStop();
        bench.frontEnd.WaitForFinish();
        bench.run->WaitForThreads(10s);
    }
    state.SetItemsProcessed(state.iterations() * devices);
    state.counters["us_per_device"] =
        benchmark::Counter(static_cast<double>(state.iterations() * devices),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(RunOverheadPerDevice)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void StopToThreadsEnd(benchmark::State& state) {
    Bench bench(1, [] { return std::make_unique<StallingServices>(); });
    for (auto _ : state) {
        state.PauseTiming();
        bench.run->StartStop();
        bench.frontEnd.WaitForStart();
        state.ResumeTiming();
        bench.run->StartStop();
        bench.run->WaitForThreads(10s);
    }
}
BENCHMARK(StopToThreadsEnd)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
