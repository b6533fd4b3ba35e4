/*
 * Stacks four sibling labels on the parent widget and turns the events of the topmost one into a
 * button's look and click. The hover picture lies at the back and is revealed by hiding the two
 * above it, so the event filter switches just the pressed and normal pictures. Mouse clicks and
 * the callback given to ButtonRole both end in click(), which holds the enabled check. The labels
 * are children of the parent, not of this object, so visibility and enabling are set on each of
 * them.
 */
#include "app/skin/ImageButton.h"

#include "app/skin/ButtonRole.h"
#include "app/skin/Picture.h"
#include "app/skin/SkinPainter.h"

#include <QEvent>
#include <QMouseEvent>

namespace qk {

ImageButton::ImageButton(QWidget* parent, const QString& name, const QRect& rect, const QStringList& imageNames)
    : QObject(parent) {
    // Names go by position (hover, pressed, normal) and each missing one falls back by itself: a
    // list of one entry names the hover picture alone.
    const QString hoverName = imageNames.value(0, name + QStringLiteral("MouseEnterImage"));
    const QString pressedName = imageNames.value(1, name + QStringLiteral("PressedImage"));
    const QString normalName = imageNames.value(2, name + QStringLiteral("NormalImage"));
    // Later siblings lie on top, so the normal picture has to be created last of the three.
    m_hover = makePicture(parent, hoverName, rect, skin::button(rect.size(), skin::ButtonState::Hover));
    m_pressed = makePicture(parent, pressedName, rect, skin::button(rect.size(), skin::ButtonState::Pressed));
    m_normal = makePicture(parent, normalName, rect, skin::button(rect.size(), skin::ButtonState::Normal));
    m_label = new QLabel(parent);
    m_label->setObjectName(name);
    m_label->setGeometry(rect);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setAttribute(Qt::WA_TranslucentBackground);
    m_label->setCursor(Qt::PointingHandCursor);
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, skin::palette().accentText);
    m_label->setPalette(pal);
    m_label->setFont(skin::uiFont(13, true));
    m_label->installEventFilter(this);
    m_label->raise();
    ButtonRole::attach(m_label, [this] { click(); });
}

void ImageButton::setPictures(const QPixmap& normal, const QPixmap& pressed, const QPixmap& mouseEnter) {
    m_normal->setPixmap(normal);
    m_pressed->setPixmap(pressed);
    m_hover->setPixmap(mouseEnter);
}

ImageButton* ImageButton::listIcon(QWidget* parent, const QString& name, const QRect& rect, skin::ListIcon icon,
                                   const QStringList& imageNames) {
    auto* button = new ImageButton(parent, name, rect, imageNames);
    const QPixmap hover = skin::listIcon(icon, rect.size(), skin::ButtonState::Hover);
    button->setPictures(skin::listIcon(icon, rect.size(), skin::ButtonState::Normal), hover, hover);
    return button;
}

void ImageButton::setVisible(bool visible) {
    for (QLabel* w : {m_hover, m_pressed, m_normal, m_label})
        w->setVisible(visible);
}

void ImageButton::setEnabled(bool enabled) {
    // The faces go grey with the caption, so an unavailable button looks it.
    for (QLabel* w : {m_hover, m_pressed, m_normal, m_label})
        w->setEnabled(enabled);
}

void ImageButton::click() {
    // A label also counts as disabled while its parent widget is, so calls from the program are
    // refused then too.
    if (m_action && m_label->isEnabled())
        m_action();
}

bool ImageButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_label)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_down = true;
            m_normal->hide();
            m_pressed->show();
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_normal->show();
            m_pressed->hide();
            // The label keeps the mouse while the button is held, so a release outside still
            // arrives here: at x = 120 on a label 100 wide, nothing runs.
            const bool inside = m_label->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            if (m_down && inside)
                click();
            m_down = false;
        }
        break;
    // Leave asks about focus alone, so a button showing focus stays lit when the pointer goes;
    // FocusOut also asks for the pointer, so a hovered one stays lit.
    case QEvent::Enter:
    case QEvent::FocusIn:
    case QEvent::Leave:
    case QEvent::FocusOut: {
        // The keyboard's focus looks as the pointer over the button does.
        const bool lit = event->type() == QEvent::Enter || (event->type() != QEvent::Leave && m_label->underMouse()) ||
                         ButtonRole::of(m_label)->showsFocus();
        m_normal->setVisible(!lit);
        m_pressed->setVisible(!lit);
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace qk
