#pragma once
// The launcher: brings the running program's main window to the front, or else starts the companion program
// beside itself. It shares nothing with the program but the product key's "Handle" value and the product name.

#include <QWidget>

namespace qk {

class TKavraForm : public QWidget {
    Q_OBJECT
public:
    // Does the launcher's whole work; the launcher ends once it returns.
    explicit TKavraForm(QWidget* parent = nullptr);

    // The main window named by "Handle" answers: the program runs for this user.
    bool IsMainProgramRunning();
    // Starts the companion detached; a box says so when it cannot be started.
    bool StartCompanion();

    // The main window's handle read from the registry, 0 when none.
    quint32 MainWindow = 0;
};

extern TKavraForm* KavraForm;

} // namespace qk
