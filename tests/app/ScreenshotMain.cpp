// Draws the window and saves it as a PNG, for the README: in the middle of a run, or (with
// --finished) made larger after a run with failures and warnings, or (with --plan) after Plan. The
// run is real; the devices it meets are simulated in-process, so no network and no root is needed.
#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/AppIcon.h"
#include "app/CPlinvarDlg.h"
#include "app/DeviceTableModel.h"
#include "app/FilePicker.h"
#include "app/RunController.h"
#include "fakes/services/FakeNetwork.h"

using namespace plinvar;
using namespace std::chrono_literals;

namespace {

// Devices that answer at once and take an upload in about a second. In the middle of a run
// the third one is slow, so the picture catches it part-way; in a finished run the second
// refuses the password and the fourth keeps its old version.
void ScriptDemoNetwork(test::FakeNetwork& network, const std::vector<std::string>& addresses,
                       bool finished) {
    for (const std::string& address : addresses) {
        test::FakeDevice& device = network.devices[address];
        device.versions = {"1.0.3", "1.0.4"};
        device.versionFollowsUpload = true;
        device.echoAnsweredAt = 1;
        device.uploadPace = 50ms;
        device.model = {};
    }
    if (finished) {
        test::FakeDevice& refusing = network.devices[addresses[1]];
        refusing.uploadResult = UploadResult::Rejected;
        refusing.deviceMessage = "Access violation: wrong password";
        network.devices[addresses[3]].versions = {"1.0.3", "1.0.3"};
    } else {
        network.blockAt = test::BlockAt::Upload;
        network.blockOnly = {addresses[2]};
        network.heldUploadPercent = 37;
    }
}

class FixedPicker final : public FilePicker {
public:
    std::map<FileKind, QString> files;
    std::optional<QString> Choose(QWidget*, FileKind kind, const QString&) override {
        return files[kind];
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ApplicationIcon());
    const bool planned = argc == 4 && std::string_view(argv[3]) == "--plan";
    const bool finished = planned || (argc == 4 && std::string_view(argv[3]) == "--finished");
    if (argc < 3 || (argc == 4 && !finished) || argc > 4) {
        std::fprintf(stderr,
                     "usage: plinvar_screenshot OUTPUT.png WORKDIR [--finished | --plan]\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QDir work(QString::fromLocal8Bit(argv[2]));
    const std::string list = work.filePath(QStringLiteral("lab.dlst")).toStdString();
    const std::string image = work.filePath(QStringLiteral("firmware-1.0.4.bin")).toStdString();
    std::ofstream(list) << "# Lab rack 2\n"
                           "192.0.2.11:Core switch, rack 2:public:s3cret\n"
                           "192.0.2.12:Access switch, floor 1:public:s3cret\n"
                           "192.0.2.13:Access switch, floor 2:public:s3cret\n"
                           "192.0.2.14:Access switch, floor 3:public:s3cret\n"
                           "192.0.2.15:Wireless bridge:public:s3cret\n";
    std::ofstream(image) << std::string(400 * 1024, '\x5a');

    FixedPicker picker;
    picker.files[FileKind::DeviceList] = QString::fromStdString(list);
    picker.files[FileKind::Firmware] = QString::fromStdString(image);
    DialogServices services;
    services.picker = &picker;
    test::FakeNetwork network;
    ScriptDemoNetwork(
        network, {"192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14", "192.0.2.15"}, finished);
    services.makeServices = network.Factory();
    services.timing.echoPause = 20ms;
    services.timing.responsePause = 20ms;
    // The picture shows the default campaign, whatever the user chose, and the demo run is
    // no run of the user's: it leaves nothing in the history.
    QSettings settings(work.filePath(QStringLiteral("plinvar.conf")), QSettings::IniFormat);
    settings.clear();
    services.settings = &settings;
    services.keepHistory = false;
    CPlinvarDlg dialog(std::move(services));
    if (finished) {
        dialog.resize(dialog.size() + QSize(220, 40));
    }
    dialog.show();
    dialog.ChooseDeviceList();
    dialog.ChooseFirmware();
    if (planned) {
        dialog.PlanRun();
    } else {
        dialog.StartStop();
    }

    int status = 1;
    // Polls until the slow device's upload stands at 37 percent, then takes the picture.
    QTimer poll;
    int waited = 0;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        const DeviceRow third = dialog.Model().Row(2);
        const bool ready = finished
                               ? !dialog.IsRunning() && !dialog.Controller().IsReading()
                               : third.percent >= 37 && third.progressText.starts_with("Upload");
        if (!ready && ++waited < 600) {
            return;
        }
        poll.stop();
        QApplication::processEvents();
        if (ready && dialog.grab().save(output)) {
            status = 0;
        } else {
            std::fprintf(stderr, "no picture taken (running %d)\n", dialog.IsRunning() ? 1 : 0);
            for (int i = 0; i < dialog.Model().rowCount(); ++i) {
                const DeviceRow row = dialog.Model().Row(i);
                std::fprintf(stderr, "%s | %s %d | %s | %s\n", row.address.c_str(),
                             row.progressText.c_str(), row.percent, row.oldVersion.c_str(),
                             row.newVersion.c_str());
            }
        }
        // Hidden, so that quitting does not close it: closing would ask about the run or its
        // results, with no one to answer. The window stops its run as it goes.
        dialog.hide();
        QCoreApplication::quit();
    });
    poll.start(50);
    QApplication::exec();
    return status;
}
