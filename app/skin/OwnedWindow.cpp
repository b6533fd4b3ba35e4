#include "app/skin/OwnedWindow.h"

#include <QWidget>
#include <QWindow>

namespace qk {

void giveOwner(QWidget* window, QWidget* owner) {
    if (!owner)
        return;
    // Only a dialog is transient for its parent on the desktop; the window's own hints (no frame) stay.
    const Qt::WindowFlags hints = window->windowFlags() & ~Qt::WindowType_Mask;
    const QPoint place = window->pos();
    const bool placed = window->testAttribute(Qt::WA_Moved);
    window->setParent(owner->window(), Qt::Dialog | hints);
    if (placed)
        window->move(place);
    window->setWindowModality(Qt::WindowModal);
}

void keepAboveOwner(QWidget* window, QWidget* owner) {
    if (!owner)
        return;
    QWidget* top = owner->window();
    // Transient for the owner's window on the desktop only: no parent widget, so no modality and no shared end.
    window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    window->winId();
    top->winId();
    window->windowHandle()->setTransientParent(top->windowHandle());
}

} // namespace qk
