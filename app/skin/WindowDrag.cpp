#include "app/skin/WindowDrag.h"

#include "app/skin/ButtonRole.h"

#include <QMouseEvent>
#include <QWidget>

namespace qk {

WindowDrag::WindowDrag(QWidget* handle, int band) : QObject(handle), m_band(band) {}

void WindowDrag::install(QWidget* handle) {
    handle->installEventFilter(new WindowDrag(handle, -1));
}

void WindowDrag::installOnBand(QWidget* window, int height) {
    window->installEventFilter(new WindowDrag(window, height));
}

bool WindowDrag::startsDrag(QWidget* handle, const QPoint& at) const {
    if (m_band < 0)
        return true;
    // The captions over the band take no press of their own, so it reaches the window; a button there keeps its
    // press, also where its caption passes it on.
    return at.y() < m_band && !ButtonRole::of(handle->childAt(at));
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (!startsDrag(handle, at))
            return false;
        m_dragging = true;
        m_pressPoint = at;
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragging) {
            // The handle moves with the window, so the offset from the press point is the pointer's travel.
            const QPoint delta = static_cast<QMouseEvent*>(event)->position().toPoint() - m_pressPoint;
            QWidget* window = handle->window();
            window->move(window->pos() + delta);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease: {
        const bool dragged = m_dragging;
        m_dragging = false;
        return dragged || m_band < 0;
    }
    default:
        break;
    }
    return false;
}

} // namespace qk
