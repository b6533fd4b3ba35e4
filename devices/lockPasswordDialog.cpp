/*
 * Takes the drive password for the lock window and passes it on. SetMode decides between the form
 * with a confirm field (mode 1) and the one without, and must run before the dialog is used. Each
 * edit recomputes m_okEnabled, which guards the OK button and the Enter key alike. OK compares the
 * two entries, empties the fields and lets lockMainForm run the command, then closes; closeEvent
 * brings the lock window back, after Cancel too.
 */
#include "devices/lockPasswordDialog.h"

#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/DriveLock.h"
#include "devices/lockForm.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QLineEdit>

namespace qk {

QPointer<TlockPasswordForm> lockPasswordForm;

namespace {


} // namespace

TlockPasswordForm::TlockPasswordForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("lockPasswordForm"), skin::Background::Small, QSize(262, 133)) {
    lockPasswordForm = this;
    Forms::set(FormLockPassword, this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quillmere Harbvolt kavra"));
    addLabel(QStringLiteral("enterPwdLbl"), QRect(10, 6, 200, 20), 9, true);
    addLabel(QStringLiteral("passwordLbl"), QRect(10, 36, 80, 18));
    m_confirmLbl = addLabel(QStringLiteral("confirmLbl"), QRect(10, 62, 80, 18));
    m_password = PasswordField(this, QStringLiteral("passwordEdit"), QRect(92, 34, 120, 22), 20);
    m_confirm = PasswordField(this, QStringLiteral("confirmEdit"), QRect(92, 60, 120, 22), 20);
    // Both pictures lie in the same place, and SetMode shows one of them.
    m_unlockPicture = addImage(QStringLiteral("unlockImage"), QRect(218, 4, 40, 42),
                               skin::tile(skin::Tile::Unlock, false).scaled(40, 42, Qt::KeepAspectRatio,
                                                                            Qt::SmoothTransformation));
    m_lockPicture = addImage(QStringLiteral("lockImage"), QRect(218, 4, 40, 42),
                             skin::tile(skin::Tile::Lock, false).scaled(40, 42, Qt::KeepAspectRatio,
                                                                        Qt::SmoothTransformation));
    m_ok = addButton(QStringLiteral("OKBtn"), QRect(50, 96, 76, 26));
    m_cancel = addButton(QStringLiteral("CancelBtn"), QRect(136, 96, 76, 26));
    // The handler checks m_okEnabled itself and does not rely on the button's look alone.
    m_ok->onClick([this] {
        if (m_okEnabled)
            OKBtnClick();
    });
    m_cancel->onClick([this] { CancelBtnClick(); });
    m_ok->setEnabled(false);
    connect(m_password, &QLineEdit::textChanged, this, &TlockPasswordForm::passwordEditChange);
    connect(m_confirm, &QLineEdit::textChanged, this, &TlockPasswordForm::confirmEditChange);
    connect(m_password, &QLineEdit::returnPressed, this, &TlockPasswordForm::passwordEditEnter);
    connect(m_confirm, &QLineEdit::returnPressed, this, &TlockPasswordForm::confirmEditEnter);
    ApplyWordings();
    centreOnScreen();
}

TlockPasswordForm::~TlockPasswordForm() { Forms::set(FormLockPassword, nullptr); }

void TlockPasswordForm::SetMode(int mode) {
    Mode = mode;
    m_confirmLbl->setVisible(mode == 1);
    m_confirm->setVisible(mode == 1);
    m_lockPicture->setVisible(mode == 1);
    m_unlockPicture->setVisible(mode != 1);
    // Comes last because the result depends on whether the confirm field has just been hidden.
    passwordEditChange();
}

void TlockPasswordForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    findChild<QLabel*>(QStringLiteral("enterPwdLbl"))->setText(Wording[185]);
    findChild<QLabel*>(QStringLiteral("passwordLbl"))->setText(Wording[105]);
    m_confirmLbl->setText(Wording[99]);
    m_ok->setCaption(Wording[106]);
    m_cancel->setCaption(Wording[45]);
}

bool TlockPasswordForm::OkEnabled() const { return m_okEnabled; }

void TlockPasswordForm::passwordEditChange() {
    // isHidden() is true only for a field hidden explicitly. isVisible() would also be false for a
    // shown field while the dialog is not yet up, which is when SetMode runs. So in mode 2 "abc"
    // alone enables OK, while in mode 1 it does not until the confirm field has text.
    m_okEnabled = !m_password->text().trimmed().isEmpty() &&
                  (m_confirm->isHidden() || !m_confirm->text().trimmed().isEmpty());
    m_ok->setEnabled(m_okEnabled);
}

void TlockPasswordForm::confirmEditChange() {
    m_okEnabled = !m_password->text().trimmed().isEmpty() && !m_confirm->text().trimmed().isEmpty();
    m_ok->setEnabled(m_okEnabled);
}

// In mode 1 Enter moves on to the confirm field, even from an empty password; in the other modes
// it acts as OK.
void TlockPasswordForm::passwordEditEnter() {
    if (!m_confirm->isHidden())
        m_confirm->setFocus();
    else if (m_okEnabled)
        OKBtnClick();
}

void TlockPasswordForm::confirmEditEnter() {
    if (m_okEnabled)
        OKBtnClick();
}

void TlockPasswordForm::clearFields() {
    m_password->clear();
    m_confirm->clear();
}

void TlockPasswordForm::OKBtnClick() {
    // Compared before anything is taken out of the fields, so after a mismatch both entries are
    // still there to correct.
    if (Mode == 1 && m_confirm->text() != m_password->text()) {
        Dialogs::errorBox(this, Wording[210]);
        return;
    }
    QString password = TakePassword(m_password);
    // Emptied before the command runs, since its message boxes appear while this dialog is still
    // open.
    clearFields();
    if (lockMainForm)
        lockMainForm->RunLockCommand(std::move(password));
    // If the lock window is gone, nothing was moved out and the password is still in this local.
    WipePassword(password);
    close();
}

void TlockPasswordForm::CancelBtnClick() { close(); }

void TlockPasswordForm::closeEvent(QCloseEvent* event) {
    clearFields();
    hide();
    // Does nothing if the lock window no longer exists. After OK, the command and its boxes are
    // finished by now, and the queued picture change follows.
    TlockMainForm::ShowAgain();
    lockPasswordForm = nullptr;
    Forms::set(FormLockPassword, nullptr);
    event->accept();
}

} // namespace qk
