// What keeping a campaign's report costs on disk, per device, at 100, 1,000 and 10,000
// devices: each device is taken up, acknowledges its image and ends (three changes), as in a
// run. The report as plinvar-cli keeps it (each change rewrites the device's slot in place,
// one flush per call; written whole at the start, at the end and when an entry outgrows its
// slot) against rewriting it whole at every change. Both JSON and CSV.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CampaignReport.h"
#include "cli/RunView.h"

namespace {

using namespace plinvar;

std::vector<Device> Fleet(int count) {
    std::vector<Device> devices;
    for (int i = 0; i < count; ++i) {
        const auto address =
            ParseDeviceAddress("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
        devices.push_back({*address, "Device " + std::to_string(i), {"public", "secret"}});
    }
    return devices;
}

RunEvent Event(RunEventKind kind, const Device& device, DeviceStage stage) {
    RunEvent event;
    event.run = 1;
    event.kind = kind;
    event.device.address = device.address;
    event.device.description = device.description;
    event.device.stage = stage;
    event.device.oldVersion = "1.0.3";
    event.device.oldVersionRead = true;
    event.device.startedAt = std::chrono::system_clock::now();
    return event;
}

struct Cost {
    double bytesPerDevice;
    double syncsPerDevice;
    double seconds;
};

// One campaign; `inPlace` false writes the whole report at every change.
Cost Campaign(int count, bool inPlace, const std::string& path) {
    const std::vector<Device> devices = Fleet(count);
    RunView view(devices, CredentialMask());
    view.BeginRun(1);
    ReportRun header;
    header.program = "plinvar-cli";
    header.imageSha256 = std::string(64, 'a');
    CampaignReport report(path, header);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    const auto started = std::chrono::steady_clock::now();
    report.Write(view, quiet);
    for (int row = 0; row < count; ++row) {
        const Device& device = devices[static_cast<std::size_t>(row)];
        RunEvent taken = Event(RunEventKind::DeviceTaken, device, DeviceStage::ReadingVersion);
        RunEvent uploaded = Event(RunEventKind::StageChanged, device, DeviceStage::Restarting);
        uploaded.device.uploaded = true;
        RunEvent done = Event(RunEventKind::DeviceDone, device, DeviceStage::WaitingForResponse);
        done.device.uploaded = true;
        done.device.newVersion = "1.0.4";
        done.device.newVersionRead = true;
        done.device.outcome = Outcome::Upgraded;
        done.device.endedAt = std::chrono::system_clock::now();
        for (const RunEvent& event : {taken, uploaded, done}) {
            view.Apply(event);
            if (inPlace) {
                report.Note(view, {row}, quiet);
            } else {
                report.Write(view, quiet);
            }
        }
    }
    RunEvent finished;
    finished.run = 1;
    finished.kind = RunEventKind::RunFinished;
    view.Apply(finished);
    report.Finish(view, 0, quiet);
    std::fclose(quiet);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return {static_cast<double>(report.BytesWritten()) / count,
            static_cast<double>(report.Syncs()) / count, seconds};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    const std::string base = dir + "/plinvar-report-bench-" + std::to_string(::getpid());
    std::printf("%8s  %-6s %-22s %14s %14s %10s\n", "devices", "format", "kept as", "bytes/device",
                "fsyncs/device", "seconds");
    for (const int count : {100, 1'000, 10'000}) {
        for (const char* format : {"json", "csv"}) {
            const std::string path = base + "." + format;
            const Cost kept = Campaign(count, true, path);
            std::printf("%8d  %-6s %-22s %14.0f %14.2f %10.2f\n", count, format, "slots in place",
                        kept.bytesPerDevice, kept.syncsPerDevice, kept.seconds);
            // 10,000 whole rewrites of 5 MB each take too long to wait for.
            if (count <= 1'000 && std::string(format) == "json") {
                const Cost whole = Campaign(count, false, path);
                std::printf("%8d  %-6s %-22s %14.0f %14.2f %10.2f\n", count, format,
                            "whole at every change", whole.bytesPerDevice, whole.syncsPerDevice,
                            whole.seconds);
            }
            std::filesystem::remove(path);
        }
    }
    return 0;
}
