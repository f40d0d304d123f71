#pragma once

#include "PlinvarVersion.h"

namespace plinvar {

inline constexpr const char* kWindowTitle = "Plinvar " PLINVAR_VERSION_TEXT;
inline constexpr const char* kAboutTitle = "About Plinvar";
inline constexpr const char* kAboutVersion = "Plinvar Version " PLINVAR_VERSION_TEXT;
inline constexpr const char* kAboutWebAddress = "https://plinvar.example.org";
inline constexpr const char* kAboutLegalNotice = "Copyright (C) 2026 Plinvar developers";
inline constexpr const char* kAboutCommand = "&About Plinvar...";

}  // namespace plinvar
