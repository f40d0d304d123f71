#pragma once

#include <QSettings>
#include <memory>

namespace plinvar {

// The window's settings, in their one scope (kSettingsOrganization, kSettingsApplication),
// whatever names the running program carries.
std::unique_ptr<QSettings> OpenAppSettings();

}  // namespace plinvar
