/*
 * Turns a kind of file into dialog settings and runs a modal file dialog with them. Choose() takes
 * the settings from FileChoiceFor() and the starting folder from LastFolder(); it does not store
 * the folder of the chosen file, so the caller has to. Cancelling and an empty selection both give
 * none.
 */
#include "app/FilePicker.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "app/RecentFolders.h"

namespace plinvar {

FileChoice FileChoiceFor(FileKind kind) {
    switch (kind) {
        case FileKind::Firmware:
            return {QStringLiteral("Open"),
                    QStringLiteral("Firmware upgrade (*.bin);;All Files (*)"),
                    QStringLiteral("bin")};
        case FileKind::DeviceList:
            return {QStringLiteral("Open"), QStringLiteral("Devices list (*.dlst);;All Files (*)"),
                    QStringLiteral("dlst")};
        case FileKind::ResultsExport:
            return {QStringLiteral("Export results"),
                    QStringLiteral("CSV file (*.csv);;All Files (*)"), QStringLiteral("csv"), true};
        case FileKind::Report:
            // No default suffix: the filter covers two extensions, so a typed name is left as it
            // is.
            return {QStringLiteral("Open report"),
                    QStringLiteral("Report (*.json *.csv);;All Files (*)"), QString()};
    }
    return {};
}

std::optional<QString> DialogFilePicker::Choose(QWidget* parent, FileKind kind,
                                                const QString& suggestedName) {
    const FileChoice choice = FileChoiceFor(kind);
    QFileDialog dialog(parent, choice.title);
    // Any name may be given, existing or not, and a file to open is still chosen in an
    // "Open" dialog.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(choice.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // "CSV file (*.csv);;All Files (*)" becomes two filters, the first being the one selected at
    // the start.
    dialog.setNameFilters(choice.filters.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(choice.defaultSuffix);
    // With no folder remembered, the dialog keeps its own starting directory.
    if (const QString folder = LastFolder(m_settings, kind); !folder.isEmpty()) {
        dialog.setDirectory(folder);
    }
    // Done after the directory is set, so that a bare name is offered in that folder.
    if (!suggestedName.isEmpty()) {
        dialog.selectFile(suggestedName);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return std::nullopt;
    }
    return QFileInfo(files.first()).absoluteFilePath();
}

}  // namespace plinvar
