/*
 * Stores one folder per file kind in the settings, under a key that reading and writing share
 * through Key(). Changing a key makes the folder remembered under the old one unreachable.
 */
#include "app/RecentFolders.h"

#include <QFileInfo>
#include <QSettings>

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

QString LastFolder(const QSettings& settings, FileKind kind) {
    // A kind never stored gives an empty string.
    return settings.value(Key(kind)).toString();
}

void RememberFolder(QSettings& settings, FileKind kind, const QString& file) {
    // For "/data/fw/a.bin" this stores "/data/fw".
    settings.setValue(Key(kind), QFileInfo(file).absolutePath());
}

}  // namespace plinvar
