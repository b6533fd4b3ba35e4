/*
 * Asks for the password that will end the PC lock, then starts the lock. The window shows itself
 * from its constructor; OK, or Enter in either field, checks the two entries, puts the password
 * into the shared PCLockPassword and starts a TScrSaverForm. If the grab succeeds, this window
 * closes with m_locked set. If it fails, the password is forgotten and the window stays open.
 * closeEvent reads m_locked to decide whether the hidden window comes back now or is left for the
 * unlock.
 */
#include "devices/SetPCLock.h"

#include "app/skin/ImageButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/DriveLock.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace qk {

QPointer<TSetPCLockForm> SetPCLockForm;

TSetPCLockForm::TSetPCLockForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("SetPCLockForm"), skin::Background::Dialog, QSize(435, 305)) {
    SetPCLockForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("PC Lock"));
    PaintCaption(addLabel(QStringLiteral("SetPassTitleLB"), QRect(16, 4, 400, 24), 11, true), Qt::white);
    addLabel(QStringLiteral("PWLB"), QRect(40, 96, 130, 24), 9);
    addLabel(QStringLiteral("ConfirmLB"), QRect(40, 146, 130, 24), 9);
    m_password = PasswordField(this, QStringLiteral("PWEdit"), QRect(176, 94, 210, 26));
    m_confirm = PasswordField(this, QStringLiteral("ComfirmEdit"), QRect(176, 144, 210, 26));
    m_ok = addButton(QStringLiteral("OKBtn"), QRect(96, 236, 110, 36));
    m_cancel = addButton(QStringLiteral("CancelBtn"), QRect(228, 236, 110, 36));
    m_ok->onClick([this] { OKBtnClick(); });
    m_cancel->onClick([this] { CancelBtnClick(); });
    connect(m_password, &QLineEdit::returnPressed, this, &TSetPCLockForm::OKBtnClick);
    connect(m_confirm, &QLineEdit::returnPressed, this, &TSetPCLockForm::OKBtnClick);
    ApplyWordings();
    centreOnScreen();
    show();
    raise();
    activateWindow();
    m_password->setFocus();
    PCLockHoldChanged();
}

TSetPCLockForm::~TSetPCLockForm() {
    if (SetPCLockForm == this)
        SetPCLockForm = nullptr;
}

void TSetPCLockForm::FixFormFonts() {
    FixPCLockFonts(this);
}

void TSetPCLockForm::ApplyWordings() {
    FixFormFonts();
    m_ok->setCaption(Wording[106]);
    m_cancel->setCaption(Wording[45]);
    findChild<QLabel*>(QStringLiteral("SetPassTitleLB"))->setText(Wording[185]);
    findChild<QLabel*>(QStringLiteral("PWLB"))->setText(Wording[98]);
    findChild<QLabel*>(QStringLiteral("ConfirmLB"))->setText(Wording[99]);
}

void TSetPCLockForm::OKBtnClick() {
    if (m_locked)
        return;
    // Trimming serves this test only: three spaces are refused, but a password with spaces around
    // it is kept and compared exactly as typed.
    if (m_password->text().trimmed().isEmpty()) {
        Dialogs::messageBox(this, Wording[165], AppName, Dialogs::Icon::Warning);
        return;
    }
    if (m_password->text() != m_confirm->text()) {
        Dialogs::errorBox(this, Wording[167]);
        return;
    }
    // Password and place are stored before the lock starts, because the unlock panel compares
    // against the one and opens at the other.
    PCLockPassword = m_password->text();
    PCLockFormLeft = x();
    PCLockFormTop = y();
    // The lock screen must be on the screen before the input can be grabbed for it; a lock whose grab fails is
    // taken down again at once, and the user stays here to try again or cancel.
    auto* screen = new TScrSaverForm;
    if (!screen->StartLock()) {
        screen->AbortLock();
        ForgetPCLockPassword();
        raise();
        activateWindow();
        return;
    }
    // Set before close(), so that closeEvent leaves the hidden window hidden;
    // TScrSaverForm::Unlock shows it later.
    m_locked = true;
    clearFields();
    hide();
    close();
}

void TSetPCLockForm::CancelBtnClick() {
    close();
}

void TSetPCLockForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        CancelBtnClick();
        return;
    }
    SkinForm::keyPressEvent(event);
}

// The local is wiped before it is reused for the second field, so neither password is left behind
// in it.
void TSetPCLockForm::clearFields() {
    QString typed = TakePassword(m_password);
    WipePassword(typed);
    typed = TakePassword(m_confirm);
    WipePassword(typed);
}

void TSetPCLockForm::closeEvent(QCloseEvent* event) {
    clearFields();
    hide();
    // However this window goes without locking, the PC stays unlocked and the hidden window comes back.
    SetPCLockForm = nullptr;
    // Called only after the pointer is cleared. WA_DeleteOnClose destroys the window later, so
    // until then the pointer would still name a window that is closing.
    PCLockHoldChanged();
    if (!m_locked && !appContext().ShuttingDown)
        ShowPCLockHiddenForm();
    event->accept();
}

} // namespace qk
