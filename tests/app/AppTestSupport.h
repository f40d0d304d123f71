#pragma once

#include <QImage>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/FilePicker.h"
#include "fakes/ChildProcess.h"
#include "fakes/services/FakeNetwork.h"

class QWidget;

namespace plinvar::test {

// Text for Qt from the UTF-8 of the tests.
inline QString Q(const char* text) {
    return QString::fromUtf8(text);
}
inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Answers the window's file pickers from a queue instead of a dialog; an empty queue, or a
// none in it, is a cancelled dialog.
class QueuedPicker final : public FilePicker {
public:
    std::deque<std::optional<QString>> answers;
    std::vector<FileKind> asked;
    std::vector<QString> suggested;  // the name offered at each question

    std::optional<QString> Choose(QWidget* parent, FileKind kind,
                                  const QString& suggestedName) override;
};

// Devices as most window tests meet them: each answers "<address>-old" before its upload and
// "<address>-new" after it, at once, and the run has no echo.
void AnswerAfterAddress(FakeNetwork& network);

// What a modal box showed before the helper closed it.
struct ModalSeen {
    QString title;
    QString text;             // a message box's text, or every label's text joined by newlines
    QString informative;      // a message box's informative text
    int icon = -1;            // a message box's QMessageBox::Icon
    int buttons = -1;         // a message box's standard buttons
    QStringList buttonTexts;  // a message box's buttons' texts, in the box's order
    bool seen = false;
};

// Runs `action`, which is expected to open a modal box; reads the box and closes it with the
// message box button `answer` (a QMessageBox::StandardButton) if given, else with its
// default button or, failing that, reject().
ModalSeen RunExpectingModal(const std::function<void()>& action, int answer = 0);

// The window's settings in a file of the test's own, so no test reads what another chose nor
// touches the settings of whoever runs the tests.
struct TempSettings {
    TempDir dir;
    QSettings store{QString::fromStdString(dir.File("plinvar.conf")), QSettings::IniFormat};
};

// Counts the pixels of `rect` in `image` that differ from `background`.
int CountInk(const QImage& image, const QRect& rect, QRgb background);

}  // namespace plinvar::test
