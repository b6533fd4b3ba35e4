/*
 * Stacks three state pictures and a caption at one place; each show method leaves one picture
 * visible. The caption receives the mouse and key events: entering shows the highlight here, while
 * leaving and clicking are handed to the callbacks, so the owning window must choose the next
 * picture. m_chosen follows the show methods and, together with m_chosenInert, blocks pointer and
 * keyboard alike.
 */
#include "app/skin/ChoiceTab.h"

#include "app/skin/ButtonRole.h"
#include "app/skin/Picture.h"
#include "app/skin/SkinPainter.h"

#include <QEvent>
#include <QMouseEvent>

namespace qk {

ChoiceTab::ChoiceTab(QWidget* form, const QString& name, const QRect& rect, const QString& images,
                     std::function<void()> click, std::function<void()> leave)
    : QObject(form), m_click(std::move(click)), m_leave(std::move(leave)) {
    const QSize size = rect.size();
    // Created from back to front: siblings made later lie above earlier ones, so the caption ends
    // on top and gets the pointer.
    m_highlight =
        makePicture(form, images + QStringLiteral("HighLight"), rect, skin::button(size, skin::ButtonState::Hover));
    m_choose =
        makePicture(form, images + QStringLiteral("Choose"), rect, skin::button(size, skin::ButtonState::Pressed));
    m_normal =
        makePicture(form, images + QStringLiteral("Normal"), rect, skin::button(size, skin::ButtonState::Normal));
    m_caption = new QLabel(form);
    m_caption->setObjectName(name);
    m_caption->setGeometry(rect);
    m_caption->setAlignment(Qt::AlignCenter);
    m_caption->setAttribute(Qt::WA_TranslucentBackground);
    m_caption->setCursor(Qt::PointingHandCursor);
    m_caption->setFont(skin::uiFont(16, true));
    m_caption->installEventFilter(this);
    ButtonRole::attach(m_caption, [this] {
        // The keyboard path obeys the same inert rule as eventFilter.
        if (!(m_chosen && m_chosenInert))
            m_click();
    });
    setCaptionColour(skin::palette().text);
}

void ChoiceTab::setCaptionColour(const QColor& colour) {
    QPalette pal = m_caption->palette();
    pal.setColor(QPalette::WindowText, colour);
    m_caption->setPalette(pal);
}

void ChoiceTab::showNormal() {
    m_chosen = false;
    m_normal->show();
    m_highlight->hide();
    m_choose->hide();
}

void ChoiceTab::showChosen() {
    m_chosen = true;
    m_normal->hide();
    m_highlight->hide();
    m_choose->show();
}

// Clears m_chosen: after the pointer has entered a chosen tile that is not inert, isChosen() is
// false until the window calls showChosen() again.
void ChoiceTab::showHighlight() {
    m_chosen = false;
    m_normal->hide();
    m_choose->hide();
    m_highlight->show();
}

// Showing the tile again starts from the normal picture, so an earlier choice must be set anew.
void ChoiceTab::setVisible(bool visible) {
    m_caption->setVisible(visible);
    if (visible) {
        showNormal();
    } else {
        for (QLabel* picture : {m_normal, m_highlight, m_choose})
            picture->hide();
    }
}

void ChoiceTab::setPointSize(int points) {
    QFont font = m_caption->font();
    font.setPointSize(points);
    m_caption->setFont(font);
}

bool ChoiceTab::eventFilter(QObject* watched, QEvent* event) {
    if (m_chosen && m_chosenInert)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        showHighlight();
        break;
    case QEvent::Leave:
        m_leave();
        break;
    case QEvent::MouseButtonRelease:
        // A press dragged off the caption and released outside does not count as a click.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
            m_caption->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            m_click();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace qk
