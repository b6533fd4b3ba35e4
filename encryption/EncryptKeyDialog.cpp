/*
 * Asks for the password of a new encryption job and passes control on. OK checks both fields,
 * shows the progress window in the running state, hands the password to encryptForm's
 * StartCryptoJob and closes; Cancel gives the encrypt window back with its controls enabled. The
 * dialog, the encrypt window and the progress window reach each other through global guarded
 * pointers, which are tested because a window may have gone.
 */
#include "encryption/EncryptKeyDialog.h"

#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "encryption/cryptoForm.h"
#include "encryption/encryptProgress.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace qk {

QPointer<TencryptPasswordForm> encryptPasswordForm;

namespace {

// The fields cut typed and pasted text to this length, so OKBtnClick has no length check of its
// own.
constexpr int kMaxPassword = 20;
// Centres this 429 x 298 dialog on an 800 x 533 window: half the differences are 185.5 and 117.5.
// The encrypt window adds the same offset to place the dialog, so subtracting it gives the big
// window's position, even after a drag: a dialog at (286, 217) means (100, 100). Both constants
// must stay equal.
const QPoint kDialogOffset(186, 117);

QLineEdit* passwordEdit(QWidget* parent, const QString& name, const QString& hint, const QRect& rect) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(rect);
    edit->setMaxLength(kMaxPassword);
    edit->setEchoMode(QLineEdit::Password);
    edit->setPlaceholderText(hint);
    return edit;
}

} // namespace

TencryptPasswordForm::TencryptPasswordForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("encryptPasswordForm"), skin::Background::Dialog, QSize(429, 298),
               QStringLiteral("backgroundImg")) {
    encryptPasswordForm = this;
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(AppName);
    MinimizeHook::install(this);
    m_enterPwd = addLabel(QStringLiteral("enterPwdLbl"), QRect(30, 30, 370, 40), 10, true);
    m_enterPwd->setWordWrap(true);
    m_label1 = addLabel(QStringLiteral("Label1"), QRect(30, 90, 120, 24), 9);
    m_password = passwordEdit(this, QStringLiteral("Password"), QStringLiteral("Password"), QRect(160, 90, 230, 26));
    m_label2 = addLabel(QStringLiteral("Label2"), QRect(30, 140, 120, 24), 9);
    m_confirm = passwordEdit(this, QStringLiteral("Confirm"), QStringLiteral("Confirm"), QRect(160, 140, 230, 26));
    m_confirm->installEventFilter(this);
    m_ok = addButton(QStringLiteral("OKBtn"), QRect(110, 228, 100, 34));
    m_ok->onClick([this] { OKBtnClick(); });
    m_cancel = addButton(QStringLiteral("CancelBtn"), QRect(230, 228, 100, 34));
    m_cancel->onClick([this] { CancelBtnClick(); });
    closeByWindowManagerAs({m_cancel});
    ApplyWordings();
}

void TencryptPasswordForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_enterPwd->setText(Wording[185]);
    m_label1->setText(Wording[105]);
    m_label2->setText(Wording[99]);
    m_ok->setCaption(Wording[106]);
    m_cancel->setCaption(Wording[45]);
}

bool TencryptPasswordForm::IsAlphanumeric(const QString& text) {
    // Plain ranges rather than QChar's letter and digit tests, which would also accept accented
    // letters and the digits of other scripts.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
    });
}

// Return or keypad Enter in the confirmation field acts as OK. The true result ends the key there,
// so it is not handled a second time.
bool TencryptPasswordForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_confirm && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OKBtnClick();
            return true;
        }
    }
    return SkinForm::eventFilter(watched, event);
}

void TencryptPasswordForm::OKBtnClick() {
    const QString password = m_password->text();
    int refusal = 0;
    // Only the blank tests trim. The password itself is used as typed, so a space inside it is
    // refused with 249, and a confirmation of "abc1 " for "abc1" is refused with 167.
    if (password.trimmed().isEmpty())
        refusal = 165;
    else if (!IsAlphanumeric(password))
        refusal = 249;
    else if (m_confirm->text().trimmed().isEmpty())
        refusal = 166;
    else if (m_confirm->text() != password)
        refusal = 167;
    if (refusal) {
        Dialogs::errorBox(this, Wording[refusal]);
        return;
    }
    if (!EncryptProgressForm)
        new TEncryptProgressForm;
    // Set before the job starts: if StartCryptoJob fails early it sets the finished state itself,
    // and a later call here would undo that.
    EncryptProgressForm->SetFinished(false);
    EncryptProgressForm->move(pos() - kDialogOffset);
    EncryptProgressForm->show();
    hide();
    if (encryptForm)
        encryptForm->StartCryptoJob(password);
    // Tested again because StartCryptoJob can show a message box, and windows may close while it
    // is open.
    if (EncryptProgressForm) {
        EncryptProgressForm->show();
        EncryptProgressForm->raise();
        EncryptProgressForm->activateWindow();
    }
    close();
}

void TencryptPasswordForm::CancelBtnClick() {
    // encryptBtnClick hid the encrypt window and disabled its controls before opening this dialog;
    // both are undone here, or the user would be left without a usable window.
    if (encryptForm) {
        encryptForm->move(pos() - kDialogOffset);
        encryptForm->SetControlsEnabled(true);
        encryptForm->show();
    }
    if (EncryptProgressForm) {
        EncryptProgressForm->move(pos() - kDialogOffset);
        EncryptProgressForm->SetFinished(true);
    }
    close();
}

void TencryptPasswordForm::closeEvent(QCloseEvent* event) {
    hide();
    encryptPasswordForm = nullptr;
    event->accept();
}

} // namespace qk
