// Kavralaunch: no window of its own; it does its work and ends.

#include "launcher/UpdateCheck.h"
#include "platform/Dialogs.h"

#include <QApplication>
#include <exception>

// Creates the QApplication first, because widgets and message boxes need one, then a form whose
// constructor does the work. No event loop is started; an exception ends in a message box and exit
// status 1.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        qk::TKavraForm form;
    } catch (const std::exception& error) {
        qk::Dialogs::messageBox(nullptr, QString::fromLocal8Bit(error.what()), QStringLiteral("Quillmere Kavra"),
                                qk::Dialogs::Icon::Error);
        return 1;
    } catch (...) {
        qk::Dialogs::messageBox(nullptr, QString(), QStringLiteral("Quillmere Kavra"), qk::Dialogs::Icon::Error);
        return 1;
    }
    return 0;
}
