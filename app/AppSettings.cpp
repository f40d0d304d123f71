/*
 * Each call gives the caller a QSettings of its own; within one process they share values.
 */
#include "app/AppSettings.h"

#include "app/AppInfo.h"

namespace plinvar {

std::unique_ptr<QSettings> OpenAppSettings() {
    return std::make_unique<QSettings>(QString::fromLatin1(kSettingsOrganization),
                                       QString::fromLatin1(kSettingsApplication));
}

}  // namespace plinvar
