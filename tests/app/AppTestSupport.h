#pragma once

#include <QImage>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/FilePicker.h"
#include "fakes/ChildProcess.h"
#include "run/DeviceServices.h"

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

// Services of a run whose first version query blocks until the run is stopped or the test
// releases it, so a test holds a run under way for as long as it likes. Released, every
// device answers at once: "<address>-old" before its upload, "<address>-new" after it.
class StallingServices final : public DeviceServices {
public:
    struct Shared {
        std::atomic<bool> entered{false};
        std::atomic<bool> sawStop{false};
        std::atomic<bool> released{false};
        std::mutex mutex;
        std::vector<std::string> queried;  // every address asked for its version, in order

        std::vector<std::string> Queried() {
            std::lock_guard lock(mutex);
            return queried;
        }
    };

    explicit StallingServices(Shared& shared) : m_shared(shared) {}

    VersionReading ReadFirmwareVersion(const DeviceAddress& address, const Credentials&,
                                       const StopSignal& stop) override;
    bool OpenEchoProbe() override { return false; }
    bool EchoOnce(const DeviceAddress&, const StopSignal&) override { return false; }
    void CloseEchoProbe() override {}
    UploadOutcome Upload(std::span<const unsigned char>, const DeviceAddress& address,
                         std::string_view, const TransferOptions&, const UploadProgress&,
                         const StopSignal&) override;

private:
    Shared& m_shared;
    std::vector<std::string> m_uploaded;  // the run's own thread only
};

DeviceServicesFactory StallingFactory(StallingServices::Shared& shared);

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
