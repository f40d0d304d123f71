#pragma once

#include <QString>

class QSettings;

#include "app/FilePicker.h"

namespace plinvar {

// The folder each kind of file was last chosen from (by a picker, a drop or the command
// line), kept between starts in the program's settings; the open-file dialog starts there.
QString LastFolder(const QSettings& settings, FileKind kind);
void RememberFolder(QSettings& settings, FileKind kind, const QString& file);

}  // namespace plinvar
