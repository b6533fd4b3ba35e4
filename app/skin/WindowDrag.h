#pragma once
// Drags a window by one of its controls: press anywhere on the control, the window follows the pointer until the
// button is released.

#include <QObject>
#include <QPoint>

class QWidget;

namespace qk {

class WindowDrag : public QObject {
    Q_OBJECT
public:
    // Makes `handle` drag its top-level window; the filter lives as long as the handle.
    static void install(QWidget* handle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowDrag(QWidget* handle);
    bool m_dragging = false;
    QPoint m_pressPoint; // in the handle's client coordinates
};

} // namespace qk
