// The window with a large fleet that fails fast: how long the list takes to load, Start to
// return, Stop to end the run, and what memory the window holds. Run by window-fleet.sh in a
// network namespace of its own, where nothing answers the devices' addresses.
//
//   window_fleet_bench LIST IMAGE [RUN_SECONDS] [PARALLEL]
//
// Offscreen Qt; the window's settings and history in a temporary folder of the bench's own;
// the campaign settings are the defaults but for PARALLEL devices at once (default 64, as
// fast-failing-fleet.sh runs plinvar-cli).
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/CPlinvarDlg.h"
#include "app/CampaignSettings.h"
#include "app/RunController.h"
#include "run/NetworkDeviceServices.h"

namespace {

double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

double PeakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Lets the window's event loop run for `ms`, as a person watching would.
void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int EndedDevices(const plinvar::RunController& controller) {
    const plinvar::RunCounts counts = controller.Ledger().Counts();
    return counts.devices - counts.Of(plinvar::Outcome::NotStarted);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_fleet_bench LIST IMAGE [RUN_SECONDS] [PARALLEL]\n");
        return 2;
    }
    const std::string list = argv[1];
    const std::string image = argv[2];
    const int runSeconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const int parallel = argc > 4 ? std::atoi(argv[4]) : 64;

    char folderName[] = "/tmp/plinvar-window-bench.XXXXXX";
    if (::mkdtemp(folderName) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderName;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    QApplication app(argc, argv);
    QSettings settings(QString::fromStdString(folder + "/plinvar.conf"), QSettings::IniFormat);
    plinvar::CampaignSettings campaign;
    campaign.policy.parallel = parallel;
    plinvar::SaveCampaignSettings(settings, campaign);

    // Devices where nothing listens, with the least waits: each fails within milliseconds.
    plinvar::NetworkSettings network;
    network.query.timeout = std::chrono::milliseconds(1);
    network.query.retries = 0;
    network.upload.requestWait = std::chrono::milliseconds(1);
    network.upload.blockWait = std::chrono::milliseconds(1);
    plinvar::DialogServices services;
    services.makeServices = plinvar::MakeNetworkServices(network);
    services.settings = &settings;
    services.echoAllowed = [] { return false; };

    const double startCpu = CpuSeconds();
    const double baseMiB = ResidentMiB();
    {
        plinvar::CPlinvarDlg window(services);
        window.show();
        RunEventsFor(100);

        QElapsedTimer timer;
        timer.start();
        window.OpenFiles(image, list);
        QApplication::processEvents();
        const double load = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        const std::size_t devices = window.Controller().Devices().size();
        const double loadedMiB = ResidentMiB();

        timer.restart();
        window.StartStop();
        const double start = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        if (!window.IsRunning()) {
            std::fprintf(stderr, "the run did not start\n");
            return 1;
        }
        // Stopped with about half the fleet done, or after RUN_SECONDS: in the middle of a run.
        QElapsedTimer running;
        running.start();
        while (window.IsRunning() && running.elapsed() < runSeconds * 1000 &&
               EndedDevices(window.Controller()) < static_cast<int>(devices / 2)) {
            RunEventsFor(20);
        }
        if (!window.IsRunning()) {
            std::fprintf(stderr, "the run ended before Stop: fewer devices or less time\n");
            return 1;
        }
        const double ranFor = static_cast<double>(running.elapsed()) / 1000.0;
        const int endedBeforeStop = EndedDevices(window.Controller());
        const double runningMiB = ResidentMiB();

        timer.restart();
        window.StartStop();
        while (window.IsRunning()) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        QApplication::processEvents();
        const double stop = static_cast<double>(timer.nsecsElapsed()) / 1e9;

        std::printf(
            "devices %zu, %d at once: load %.3f s, Start %.3f s, Stop %.3f s; %d ended in %.1f s "
            "of run\n",
            devices, parallel, load, start, stop, endedBeforeStop, ranFor);
        std::printf("resident MiB: before %.1f, loaded %.1f, running %.1f, peak %.1f; CPU %.2f s\n",
                    baseMiB, loadedMiB, runningMiB, PeakMiB(), CpuSeconds() - startCpu);
        std::printf("history: %s\n", window.Controller().History().path.empty()
                                         ? window.Controller().History().error.c_str()
                                         : "kept");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
