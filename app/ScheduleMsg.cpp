/*
 * Keeps a small frameless notice in the bottom right corner, sized to its text. SetMessage changes
 * the text, lets fitToMessage resize the window with its background and close picture, then
 * centres the text and moves the window back to the right edge. The global ScheduleMsgClosed
 * records whether the user dismissed the notice; a new message clears it.
 */
#include "app/ScheduleMsg.h"

#include "core/AppContext.h"
#include "engine/BackupThread.h"
#include "platform/Dialogs.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace qk {

QPointer<TScheduleMsgForm> ScheduleMsgForm;

TScheduleMsgForm::TScheduleMsgForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("ScheduleMsgForm"), skin::Background::Small, QSize(kMinWidth, kHeight)) {
    ScheduleMsgForm = this;
    setWindowTitle(AppName);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        m_screenWidth = screen->geometry().width();
        m_screenHeight = screen->geometry().height();
    }
    m_msg = new QLabel(this);
    m_msg->setObjectName(QStringLiteral("MsgLbl"));
    m_msg->move(16, 11);
    m_msg->setFont(skin::uiFont(13, true));
    m_msg->setAttribute(Qt::WA_TranslucentBackground);
    m_exit = addImage(QStringLiteral("ExitMouseEnterImg"), QRect(kMinWidth - 20, 0, 20, 19),
                      skin::windowButton(true, false));
    m_exit->installEventFilter(this);
    closeByWindowManagerAs([this] { ExitMouseEnterImgClick(); });
    ScheduleMsgClosed = false;
    fitToMessage();
    // On a 1920 x 1080 screen a notice of the minimum width lands at x = 1920 - 160 = 1760 and y =
    // 1080 - 90 - 55 = 935.
    move(m_screenWidth - width(), m_screenHeight - kHeight - kBottomGap);
}

void TScheduleMsgForm::setVisible(bool visible) {
    if (!Dialogs::holdsBack(this, visible))
        SkinForm::setVisible(visible);
}

void TScheduleMsgForm::SetMessage(const QString& text) {
    m_msg->setText(text);
    ScheduleMsgClosed = false;
    fitToMessage();
    m_msg->move((width() - m_msg->width()) / 2, (height() - m_msg->height()) / 2);
    // A changed width would shift the right edge, so x is worked out again; y stays.
    move(m_screenWidth - width(), y());
}

QString TScheduleMsgForm::message() const {
    return m_msg->text();
}

void TScheduleMsgForm::fitToMessage() {
    m_msg->adjustSize();
    // A text 150 wide gives the minimum of 160, one 200 wide gives 220. The rest is skipped when
    // the width stays the same.
    const int w = m_msg->width() < kMinWidth ? kMinWidth : m_msg->width() + 20;
    if (w == width())
        return;
    setFixedSize(w, kHeight);
    backgroundImage()->setGeometry(0, 0, w, kHeight);
    backgroundImage()->setPixmap(skin::background(skin::Background::Small, size()));
    m_exit->move(w - m_exit->width(), 0);
}

void TScheduleMsgForm::ExitMouseEnterImgClick() {
    ScheduleMsgClosed = true;
    hide();
    // With no backup running, the click only sets the flag and hides the notice.
    if (RunningBackupThread)
        RunningBackupThread->CancelRun();
}

void TScheduleMsgForm::setAlpha(int alpha) {
    m_alpha = std::clamp(alpha, 0, 255);
    setWindowOpacity(m_alpha / 255.0);
}

bool TScheduleMsgForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_exit)
        return SkinForm::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
        m_exit->setPixmap(skin::windowButton(true, true));
        break;
    case QEvent::Leave:
        m_exit->setPixmap(skin::windowButton(true, false));
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            ExitMouseEnterImgClick();
        break;
    default:
        break;
    }
    // The event is only observed; the label still gets it.
    return false;
}

} // namespace qk
