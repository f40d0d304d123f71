#pragma once

#include <QIcon>

namespace plinvar {

// The application icon, in its 16, 32 and 48 pixel drawings.
QIcon ApplicationIcon();

}  // namespace plinvar
