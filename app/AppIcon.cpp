/*
 * Gathers PNG drawings from Qt's resource system into one icon of several sizes.
 */
#include "app/AppIcon.h"

namespace plinvar {

QIcon ApplicationIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/icons/plinvar-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace plinvar
