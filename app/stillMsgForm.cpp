#include "app/stillMsgForm.h"

#include "app/FormRegistry.h"
#include "app/skin/OwnedWindow.h"
#include "core/AppContext.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QTimer>

namespace qk {

QPointer<TStillMessageForm> StillMessageForm;

TStillMessageForm::TStillMessageForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("StillMessageForm"), skin::Background::Small, QSize(209, 65),
               QStringLiteral("GroupBox1")) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("msgLbl"));
    m_message->setGeometry(19, 11, 187, 46);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_message->setFont(skin::uiFont(11));
    QPalette pal = m_message->palette();
    pal.setColor(QPalette::WindowText, skin::palette().danger);
    m_message->setPalette(pal);
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("cTimer"));
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &TStillMessageForm::cTimerTimer);
    m_timer->start();
    centreOnScreen();
    // Only a box whose wait has ended and whose close was held up may be closed by the window manager; any other
    // close from there is refused, and the box goes when its wait ends.
    closeByWindowManagerAs([this] {
        if (m_waitOver)
            close();
    });
}

void TStillMessageForm::SetMessage(const QString& text) { m_message->setText(text); }

void TStillMessageForm::setVisible(bool visible) {
    if (!Dialogs::holdsBack(this, visible))
        SkinForm::setVisible(visible);
}

void TStillMessageForm::cTimerTimer() { m_message->setVisible(m_message->isHidden()); }

void TStillMessageForm::closeEvent(QCloseEvent* event) {
    m_waitOver = true;
    // The wizard's size calculations report into windows behind this box; it stays until they are done.
    if (appContext().RunningSizeCalculations > 0) {
        event->ignore();
        return;
    }
    event->accept();
}

void ShowWaitMessage(const QString& text, QWidget* owner) {
    if (!StillMessageForm)
        StillMessageForm = new TStillMessageForm;
    if (owner && StillMessageForm->parentWidget() != owner->window())
        giveOwner(StillMessageForm, owner);
    Forms::set(FormWait, StillMessageForm);
    StillMessageForm->BeginWait();
    StillMessageForm->SetMessage(text);
    StillMessageForm->show();
}

void CloseWaitMessage() {
    if (StillMessageForm)
        StillMessageForm->close();
}

} // namespace qk
