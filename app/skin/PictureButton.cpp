#include "app/skin/PictureButton.h"

#include "app/skin/ButtonRole.h"
#include "app/skin/Picture.h"
#include "app/skin/SkinPainter.h"

#include <QMouseEvent>
#include <QPainter>

namespace qk {

PictureButton::PictureButton(QWidget* parent, const QString& name, const QRect& rect, const QString& normalName,
                             const QPixmap& normal, const QString& hoverName, const QPixmap& hover)
    : QWidget(parent) {
    setObjectName(name);
    if (!hoverName.isEmpty()) {
        m_hover = makePicture(parent, hoverName, rect, hover);
        m_hover->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The pictures are translucent: the one not in front is hidden, or it would shine through.
        m_hover->hide();
    }
    m_normal = makePicture(parent, normalName, rect, normal);
    m_normal->setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(rect);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
    raise();
    ButtonRole::attach(this, [this] { click(); });
}

void PictureButton::setCaption(QLabel* caption, bool showsHover) {
    m_caption = caption;
    m_captionShowsHover = showsHover;
    caption->installEventFilter(this);
    caption->raise();
    ButtonRole::of(this)->setCaptionSource(caption);
}

void PictureButton::click() {
    if (m_click && isEnabled())
        m_click();
}

bool PictureButton::event(QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        updateLook();
        update();
    }
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
        // The pictures lie beside the area in the parent: a hidden button left its picture on the window, where
        // it covered whatever took its place.
        const bool shown = event->type() == QEvent::ShowToParent;
        m_normal->setVisible(shown && !m_hoverShown);
        if (m_hover)
            m_hover->setVisible(shown && m_hoverShown);
    }
    if (handlePointer(this, m_overArea, event))
        return true;
    return QWidget::event(event);
}

bool PictureButton::eventFilter(QObject* watched, QEvent* event) {
    return watched == m_caption && handlePointer(m_caption, m_overCaption, event);
}

// The pointer over one of the button's two parts (the area or the caption), and its clicks there; true when the
// event is used up.
bool PictureButton::handlePointer(QWidget* part, bool& over, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave:
        over = event->type() == QEvent::Enter;
        updateLook();
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
        return releaseClicks(part, event);
    default:
        return false;
    }
}

// A left press followed by a release over the same control clicks, as a push button does.
bool PictureButton::releaseClicks(QWidget* target, QEvent* event) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    if (event->type() == QEvent::MouseButtonPress) {
        m_pressed = true;
        return true;
    }
    const bool inside = target->rect().contains(mouse->position().toPoint());
    const bool pressed = m_pressed;
    m_pressed = false;
    if (pressed && inside)
        click();
    return true;
}

void PictureButton::updateLook() {
    const bool focused = ButtonRole::of(this)->showsFocus();
    const bool lit = m_overArea || m_overCaption || focused;
    const bool hoverFront = m_hover && (m_overArea || focused || (m_overCaption && m_captionShowsHover));
    if (hoverFront != m_hoverShown) {
        m_hoverShown = hoverFront;
        m_hover->setVisible(hoverFront);
        m_normal->setVisible(!hoverFront);
    }
    if (lit != m_lit) {
        m_lit = lit;
        if (m_onLit)
            m_onLit(lit);
    }
}

void PictureButton::paintEvent(QPaintEvent*) {
    if (!ButtonRole::of(this)->showsFocus())
        return;
    // The keyboard's place: a thin ring in the accent colour.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(skin::palette().accent, 1.5, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace qk
