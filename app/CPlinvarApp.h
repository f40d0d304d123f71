#pragma once

#include <QApplication>

#include "app/WindowOptions.h"

namespace plinvar {

// The application: prepares the process and shows the main window modally; the program
// ends when the window closes.
class CPlinvarApp final : public QApplication {
    Q_OBJECT

public:
    CPlinvarApp(int& argc, char** argv);

    // Runs the program with what its command line gave; the process's exit status.
    int InitInstance(const WindowOptions& options);
};

}  // namespace plinvar
