#pragma once
// The close a window manager asks for (Alt+F4, the taskbar's Close), as the platform delivers it: a spontaneous close
// event to the window, which the widget then gets through its own close handling (not the program's own close()).

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

namespace qk::test {

inline void closeByPlatform(QWidget* window) {
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Sent past sendEvent, which would clear the mark.
    QCoreApplication::instance()->notify(window->windowHandle(), &event);
}

} // namespace qk::test
