#pragma once

#include <QString>
#include <optional>

class QSettings;
class QWidget;

namespace plinvar {

enum class FileKind { Firmware, DeviceList, ResultsExport, Report };

// What the file dialog offers for a kind of file.
struct FileChoice {
    QString title;
    QString filters;  // Qt's form: "Name (*.ext);;All Files (*)"
    QString defaultSuffix;
    bool save = false;  // a file to write: the dialog asks before replacing one
};

FileChoice FileChoiceFor(FileKind kind);

// Asks the operator for a file; none when the dialog was cancelled. The window goes through
// this so that tests can choose files without a dialog.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // `suggestedName`: a file name the dialog offers (a file to write), else empty.
    virtual std::optional<QString> Choose(QWidget* parent, FileKind kind,
                                          const QString& suggestedName) = 0;
};

// The platform's file dialog, opened in the folder the kind of file was last chosen from. A
// file to open need not exist (a device list that cannot be read gives an empty table), and
// the process's current directory is left alone.
class DialogFilePicker final : public FilePicker {
public:
    // `settings`: where the folders are kept; not owned, outlives the picker.
    explicit DialogFilePicker(const QSettings& settings) : m_settings(settings) {}
    std::optional<QString> Choose(QWidget* parent, FileKind kind,
                                  const QString& suggestedName) override;

private:
    const QSettings& m_settings;
};

}  // namespace plinvar
