#pragma once

#include "PlinvarVersion.h"

namespace plinvar {

inline constexpr const char* kWindowTitle = "Plinvar " PLINVAR_VERSION_TEXT;
inline constexpr const char* kAboutTitle = "About Plinvar";
inline constexpr const char* kAboutVersion = "Plinvar Version " PLINVAR_VERSION_TEXT;
// Where to read more: the manual installed with the program, not a web site of ours.
inline constexpr const char* kAboutWebAddress = "Manual: man plinvar-cli";
inline constexpr const char* kAboutLegalNotice = "Copyright (C) 2026 Plinvar developers";
inline constexpr const char* kAboutCommand = "&About Plinvar...";

// The one scope of the window's settings: $XDG_CONFIG_HOME/plinvar/plinvar.conf
// (~/.config/plinvar/plinvar.conf), the organisation the application sets at start and the
// name of its executable. Tests, programs of other names, reach it through OpenAppSettings().
inline constexpr const char* kSettingsOrganization = "plinvar";
inline constexpr const char* kSettingsApplication = "plinvar";

}  // namespace plinvar
