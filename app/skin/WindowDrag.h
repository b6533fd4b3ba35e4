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
    // Makes the top `height` pixels of `window` drag it wherever no button lies there: the title band, its title
    // text and the other captions over it included.
    static void installOnBand(QWidget* window, int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowDrag(QWidget* handle, int band);
    bool startsDrag(QWidget* handle, const QPoint& at) const;

    int m_band; // -1: the whole handle drags
    bool m_dragging = false;
    QPoint m_pressPoint; // in the handle's client coordinates
};

} // namespace qk
