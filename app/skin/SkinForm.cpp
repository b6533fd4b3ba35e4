#include "app/skin/SkinForm.h"

#include "app/skin/FitText.h"
#include "app/skin/ImageButton.h"
#include "app/skin/Picture.h"
#include "app/skin/WindowDrag.h"
#include "platform/WindowMapping.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHideEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace qk {

SkinForm::SkinForm(QWidget* parent, const QString& objectName, skin::Background background, QSize size,
                   const QString& backgroundName)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(objectName);
    setFixedSize(size);
    setFont(skin::uiFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, skin::palette().background);
    pal.setColor(QPalette::WindowText, skin::palette().text);
    setPalette(pal);
    setAutoFillBackground(true);
    m_background = addImage(backgroundName, QRect(QPoint(0, 0), size), skin::background(background, size));
    WindowDrag::install(m_background);
    m_titleBand = skin::titleBandHeight(background, size);
    // The title and other captions lie over the band's picture and would keep it from the press.
    if (m_titleBand > 0)
        WindowDrag::installOnBand(this, m_titleBand);
}

QLabel* SkinForm::addTitle(const QString& text, const QString& name) {
    // Clear of the corner buttons and above the band's line, the text centred in the band's height.
    constexpr int kLeft = 24;
    constexpr int kCornerButtons = 56;
    const int band = m_titleBand > 0 ? m_titleBand - 1 : 32;
    QLabel* title = addLabel(name, QRect(kLeft, 0, width() - kLeft - kCornerButtons, band), band >= 39 ? 14 : 12, true);
    title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTitle(title, text);
    return title;
}

void SkinForm::setTitle(QLabel* title, const QString& text) {
    title->setText(text);
    skin::FitRule oneLine;
    oneLine.maxLines = 1;
    skin::fitInPlace(title, oneLine);
}

QLabel* SkinForm::addLabel(const QString& name, const QRect& rect, int pointSize, bool bold) {
    return makeLabel(this, name, rect, pointSize, bold);
}

QLabel* SkinForm::makeLabel(QWidget* parent, const QString& name, const QRect& rect, int pointSize, bool bold) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    QFont font = skin::uiFont(11, bold);
    font.setPointSize(pointSize);
    label->setFont(font);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QLabel* SkinForm::addImage(const QString& name, const QRect& rect, const QPixmap& picture) {
    return makePicture(this, name, rect, picture);
}

ImageButton* SkinForm::addButton(const QString& name, const QRect& rect, const QStringList& imageNames) {
    return new ImageButton(this, name, rect, imageNames);
}

int SkinForm::showModal() {
    QEventLoop loop;
    m_modalLoop = &loop;
    m_modalResult = 0;
    setWindowModality(Qt::ApplicationModal);
    show();
    QPointer<SkinForm> self(this);
    loop.exec();
    if (!self)
        return 0;
    m_modalLoop = nullptr;
    setWindowModality(Qt::NonModal);
    return m_modalResult;
}

void SkinForm::setModalResult(int result) {
    m_modalResult = result;
    hide();
}

void SkinForm::closeByWindowManagerAs(const QList<ImageButton*>& buttons) {
    m_windowManagerCloseSet = true;
    m_closeButtons.clear();
    for (ImageButton* button : buttons)
        m_closeButtons.append(button);
}

void SkinForm::closeByWindowManagerAs(std::function<void()> exit) {
    m_windowManagerCloseSet = true;
    m_closeExit = std::move(exit);
}

bool SkinForm::event(QEvent* event) {
    // Only the platform's close is spontaneous: the program's own close() calls, the buttons' among them, go on
    // to closeEvent as they are.
    if (event->type() != QEvent::Close || !event->spontaneous() || !m_windowManagerCloseSet)
        return QWidget::event(event);
    event->ignore();
    // The way out runs after this close has been refused, so that its own close() closes the window. Closes that
    // come before it has run ask for the same press; and it runs only while the window is still shown.
    if (m_closePressPending)
        return true;
    m_closePressPending = true;
    QTimer::singleShot(0, this, [this] {
        m_closePressPending = false;
        if (!isVisible())
            return;
        if (m_closeExit) {
            m_closeExit();
            return;
        }
        for (const QPointer<ImageButton>& button : m_closeButtons) {
            if (button && button->label()->isEnabled() && button->label()->isVisibleTo(this)) {
                button->click();
                break;
            }
        }
    });
    return true;
}

void SkinForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A window the program hides comes back as the user left it, normal: neither a minimize of the past nor one
    // that the user undid from the taskbar brings it back minimized.
    if (!event->spontaneous())
        WindowMapping::startNormal(windowHandle());
    if (m_modalLoop)
        m_modalLoop->quit();
}

void SkinForm::centreOnScreen() {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace qk
