#include "app/RecentFolders.h"

#include <QFileInfo>
#include <QSettings>

#include "app/AppSettings.h"

namespace plinvar {

namespace {

QString Key(FileKind kind) {
    switch (kind) {
        case FileKind::Firmware:
            return QStringLiteral("folders/firmware");
        case FileKind::DeviceList:
            return QStringLiteral("folders/deviceList");
        case FileKind::ResultsExport:
            return QStringLiteral("folders/resultsExport");
        case FileKind::Report:
            return QStringLiteral("folders/report");
    }
    return {};
}

}  // namespace

QString LastFolder(FileKind kind) {
    return OpenAppSettings()->value(Key(kind)).toString();
}

void RememberFolder(FileKind kind, const QString& file) {
    OpenAppSettings()->setValue(Key(kind), QFileInfo(file).absolutePath());
}

}  // namespace plinvar
