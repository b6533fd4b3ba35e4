#include "app/skin/WindowDrag.h"

#include <QMouseEvent>
#include <QWidget>

namespace qk {

WindowDrag::WindowDrag(QWidget* handle) : QObject(handle) {}

void WindowDrag::install(QWidget* handle) { handle->installEventFilter(new WindowDrag(handle)); }

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        m_dragging = true;
        m_pressPoint = static_cast<QMouseEvent*>(event)->position().toPoint();
        return true;
    case QEvent::MouseMove:
        if (m_dragging) {
            // The handle moves with the window, so the offset from the press point is the pointer's travel.
            const QPoint delta = static_cast<QMouseEvent*>(event)->position().toPoint() - m_pressPoint;
            QWidget* window = handle->window();
            window->move(window->pos() + delta);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        return true;
    default:
        break;
    }
    return false;
}

} // namespace qk
