/*
 * Helpers that let window tests run unattended: file questions answered from a queue, devices that
 * answer by their address, and a modal box read and closed from a timer. The box blocks the action
 * that opened it, but its own event loop keeps timers firing, so the poll has to start before the
 * action runs.
 */
#include "AppTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <algorithm>

namespace plinvar::test {

std::optional<QString> QueuedPicker::Choose(QWidget*, FileKind kind, const QString& suggestedName) {
    // Noted before the queue is looked at, so cancelled questions are recorded too.
    suggested.push_back(suggestedName);
    asked.push_back(kind);
    if (answers.empty()) {
        return std::nullopt;
    }
    // Taken apart and rebuilt rather than copied whole: GCC 12 at -O2 and above warns
    // (-Wmaybe-uninitialized) on copying an optional QString out of the queue.
    if (!answers.front().has_value()) {
        answers.pop_front();
        return std::nullopt;
    }
    QString answer = *answers.front();
    answers.pop_front();
    return answer;
}

void AnswerAfterAddress(FakeNetwork& network) {
    network.unlisted = NamedAfterAddress;
    network.echoAvailable = false;
}

ModalSeen RunExpectingModal(const std::function<void()>& action, int answer) {
    ModalSeen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &poll, [&seen, &poll, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        // Stopped before the click: one call reads and closes one box, and a later one is left
        // alone.
        poll.stop();
        seen.seen = true;
        seen.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.text = box->text();
            seen.informative = box->informativeText();
            seen.icon = box->icon();
            seen.buttons = static_cast<int>(box->standardButtons());
            for (const QAbstractButton* button : box->buttons()) {
                seen.buttonTexts << button->text();
            }
        } else {
            QStringList texts;
            for (const QLabel* label : modal->findChildren<QLabel*>()) {
                if (!label->text().isEmpty()) {
                    texts << label->text();
                }
            }
            seen.text = texts.join(QLatin1Char('\n'));
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal); box != nullptr && answer != 0) {
            // The box must have this button, as button() gives null for one it lacks.
            box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
            return;
        }
        for (QPushButton* button : modal->findChildren<QPushButton*>()) {
            // A message box takes the first push button found, default or not; another dialog
            // needs a default one, else it is rejected.
            if (button->isDefault() || qobject_cast<QMessageBox*>(modal) != nullptr) {
                button->click();
                return;
            }
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        }
    });
    poll.start();
    action();
    poll.stop();
    return seen;
}

int CountInk(const QImage& image, const QRect& rect, QRgb background) {
    int ink = 0;
    // A rect wholly outside the image clips to an empty one and counts 0.
    const QRect clipped = rect.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            // The mask drops alpha: 0xff102030 and 0x00102030 are the same colour here.
            if ((image.pixel(x, y) & 0xffffffu) != (background & 0xffffffu)) {
                ++ink;
            }
        }
    }
    return ink;
}

}  // namespace plinvar::test
