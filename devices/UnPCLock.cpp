#include "devices/UnPCLock.h"

#include "app/skin/ImageButton.h"
#include "app/skin/WindowDrag.h"
#include "core/Wording.h"
#include "devices/DriveLock.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>

namespace qk {

QPointer<TUnPCLockForm> UnPCLockForm;

TUnPCLockForm::TUnPCLockForm(TScrSaverForm* lockScreen)
    : SkinForm(lockScreen, QStringLiteral("UnPCLockForm"), skin::Background::Dialog, QSize(435, 305)),
      m_lockScreen(lockScreen) {
    // A panel inside the lock screen, not a window of its own: the grabbed window never changes, and the panel
    // cannot be dragged off to uncover anything.
    setWindowFlags(Qt::Widget);
    qDeleteAll(findChildren<WindowDrag*>());
    UnPCLockForm = this;
    setWindowTitle(QStringLiteral("PC Lock"));
    setCursor(Qt::ArrowCursor);
    PaintCaption(addLabel(QStringLiteral("Label1"), QRect(16, 4, 400, 24), 11, true), Qt::white);
    addLabel(QStringLiteral("PWLb"), QRect(40, 96, 130, 24), 9);
    m_password = PasswordField(this, QStringLiteral("PWEdit"), QRect(176, 94, 210, 26));
    // A popup menu takes the keyboard and the pointer for itself and lets both go when it closes: the lock's grab
    // would go with them.
    m_password->setContextMenuPolicy(Qt::NoContextMenu);
    m_error = addLabel(QStringLiteral("Label3"), QRect(40, 140, 355, 80), 9, true);
    m_error->setWordWrap(true);
    PaintCaption(m_error, skin::palette().danger);
    m_ok = addButton(QStringLiteral("OKBtn"), QRect(96, 236, 110, 36));
    m_cancel = addButton(QStringLiteral("CancelBtn"), QRect(228, 236, 110, 36));
    m_ok->onClick([this] { OKBtnClick(); });
    m_cancel->onClick([this] { CancelBtnClick(); });
    connect(m_password, &QLineEdit::returnPressed, this, &TUnPCLockForm::OKBtnClick);
    ApplyWordings();
}

TUnPCLockForm::~TUnPCLockForm() {
    if (UnPCLockForm == this)
        UnPCLockForm = nullptr;
}

void TUnPCLockForm::FixFormFonts() {
    FixPCLockFonts(this);
}

void TUnPCLockForm::ApplyWordings() {
    FixFormFonts();
    findChild<QLabel*>(QStringLiteral("PWLb"))->setText(Wording[98]);
    m_ok->setCaption(Wording[106]);
    m_cancel->setCaption(Wording[45]);
    findChild<QLabel*>(QStringLiteral("Label1"))->setText(Wording[185]);
}

void TUnPCLockForm::present() {
    // The place of the password window, kept inside the lock screen whatever screen that window was on.
    const QPoint wanted = QPoint(PCLockFormLeft, PCLockFormTop) - m_lockScreen->pos();
    const QSize room = m_lockScreen->size() - size();
    move(std::clamp(wanted.x(), 0, std::max(0, room.width())), std::clamp(wanted.y(), 0, std::max(0, room.height())));
    show();
    raise();
    m_lockScreen->showPointer(true);
    m_password->setFocus();
    waitBeforeNextTry();
}

void TUnPCLockForm::waitBeforeNextTry() {
    const int wait = m_lockScreen->RetryWaitMs();
    m_ok->setEnabled(wait <= 0);
    if (wait > 0)
        QTimer::singleShot(wait, this, [this] { waitBeforeNextTry(); });
}

void TUnPCLockForm::OKBtnClick() {
    // While the wait after a wrong password runs, nothing is tried; what is typed stays for after it.
    if (m_lockScreen->RetryWaitMs() > 0)
        return;
    if (m_password->text().trimmed().isEmpty()) {
        m_error->setText(Wording[165]);
        return;
    }
    QString typed = TakePassword(m_password);
    const bool right = !PCLockPassword.isEmpty() && typed == PCLockPassword;
    WipePassword(typed);
    if (!right) {
        m_error->setText(Wording[167]);
        m_lockScreen->PasswordFailed();
        waitBeforeNextTry();
        m_password->setFocus();
        return;
    }
    m_error->clear();
    m_lockScreen->Unlock();
}

void TUnPCLockForm::CancelBtnClick() {
    QString typed = TakePassword(m_password);
    WipePassword(typed);
    hide();
    m_lockScreen->showPointer(false);
    m_lockScreen->setFocus();
}

void TUnPCLockForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        CancelBtnClick();
        return;
    }
    // Nothing typed into the panel may reach the lock screen behind it.
    event->accept();
}

} // namespace qk
