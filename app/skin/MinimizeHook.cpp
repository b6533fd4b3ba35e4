/*
 * Undoes a window's minimize as soon as its state change arrives, then runs the one action that
 * all hooked windows share.
 */
#include "app/skin/MinimizeHook.h"

#include <QEvent>
#include <QWidget>

namespace qk {

namespace {
std::function<void()>& onMinimize() {
    static std::function<void()> action;
    return action;
}
} // namespace

void MinimizeHook::install(QWidget* window) { window->installEventFilter(new MinimizeHook(window)); }

void MinimizeHook::setOnMinimize(std::function<void()> action) { onMinimize() = std::move(action); }

bool MinimizeHook::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::WindowStateChange)
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!(window->windowState() & Qt::WindowMinimized))
        return false;
    // This sends a second state change through the filter, which lets it pass because the
    // minimized bit is already clear.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (onMinimize())
        onMinimize()();
    return true;
}

} // namespace qk
