#include "app/CPlinvarApp.h"

#include "PlinvarVersion.h"
#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/CPlinvarDlg.h"
#include "probes/QueryFirmwareVersion.h"

namespace plinvar {

CPlinvarApp::CPlinvarApp(int& argc, char** argv) : QApplication(argc, argv) {
    // The application keeps the name of its executable, which captions its message boxes.
    setDesktopFileName(QStringLiteral("plinvar"));
    setOrganizationName(QString::fromLatin1(kSettingsOrganization));
    setApplicationVersion(QString::fromUtf8(kVersionNumber));
    setWindowIcon(ApplicationIcon());
}

int CPlinvarApp::InitInstance(const WindowOptions& options) {
    // The SNMP library's set-up is not safe to race: do it before any run's thread exists.
    InitSnmpLibrary();
    DialogServices services;
    services.keepHistory = options.keepHistory;
    CPlinvarDlg dialog(std::move(services));
    dialog.OpenFiles(options.firmwarePath, options.deviceListPath);
    dialog.exec();
    return 0;
}

}  // namespace plinvar
