#pragma once

#include <QDialog>

namespace plinvar {

// The About box: icon, version, the web address and legal notice lines, OK.
class CAboutDlg final : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace plinvar
