#pragma once

#include <QApplication>

namespace plinvar {

// The application: prepares the process and shows the main window modally; the program
// ends when the window closes.
class CPlinvarApp final : public QApplication {
    Q_OBJECT

public:
    CPlinvarApp(int& argc, char** argv);

    // Runs the program; the process's exit status.
    int InitInstance();
};

}  // namespace plinvar
