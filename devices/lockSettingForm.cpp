/*
 * Changes a connected drive's password: the old one is typed once and the new one twice, then
 * okBtnClick checks the texts, turns them into bytes, unlocks the drive with the old password and
 * sets the new one. The constructor looks up the drive's id once and keeps it in m_usbId for the
 * whole change. lockSetting and the form registry both point at the open window; closeEvent clears
 * them and brings the lock window back through TlockMainForm::ShowAgain.
 */
#include "devices/lockSettingForm.h"

#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/DriveLock.h"
#include "devices/JMApi.h"
#include "devices/lockForm.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QThread>

namespace qk {

QPointer<TlockSetting> lockSetting;

namespace {

// Pause in milliseconds between the unlock and the command that sets the new password; it blocks
// the calling thread.
constexpr int kSettleMs = 200;


QLabel* groupLabel(QWidget* parent, const QString& name, const QRect& rect) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(rect);
    return label;
}

} // namespace

TlockSetting::TlockSetting(QWidget* parent)
    : SkinForm(parent, QStringLiteral("lockSetting"), skin::Background::Small, QSize(392, 250)) {
    lockSetting = this;
    Forms::set(FormLockSetting, this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quillmere Harbvolt kavra"));
    m_group = new QGroupBox(this);
    m_group->setObjectName(QStringLiteral("GroupBox1"));
    m_group->setGeometry(12, 10, 368, 180);
    groupLabel(m_group, QStringLiteral("oldPasswordLbl"), QRect(14, 30, 140, 20));
    groupLabel(m_group, QStringLiteral("newPasswordLbl"), QRect(14, 62, 140, 20));
    groupLabel(m_group, QStringLiteral("confirmLbl"), QRect(14, 94, 140, 20));
    QLabel* warning = groupLabel(m_group, QStringLiteral("Label5"), QRect(14, 124, 340, 48));
    warning->setWordWrap(true);
    QPalette pal = warning->palette();
    pal.setColor(QPalette::WindowText, skin::palette().danger);
    warning->setPalette(pal);
    m_old = PasswordField(m_group, QStringLiteral("oldPasswordEdit"), QRect(160, 28, 190, 22));
    m_new = PasswordField(m_group, QStringLiteral("newPasswordEdit"), QRect(160, 60, 190, 22));
    m_confirm = PasswordField(m_group, QStringLiteral("confirmEdit"), QRect(160, 92, 190, 22));
    m_ok = addButton(QStringLiteral("okBtn"), QRect(106, 206, 86, 30));
    m_cancel = addButton(QStringLiteral("cancelBtn"), QRect(202, 206, 86, 30));
    m_ok->onClick([this] { okBtnClick(); });
    m_cancel->onClick([this] { cancelBtnClick(); });

    m_usbId = FirstUsbId();
    if (m_usbId.isEmpty()) {
        Dialogs::errorBox(this, Wording[202]);
        NoDevice = true;
    } else {
        ApplyWordings();
    }
    centreOnScreen();
}

TlockSetting::~TlockSetting() { Forms::set(FormLockSetting, nullptr); }

// The labels are not kept as members but found by object name, so a name changed in the
// constructor must change here too, or findChild gives null and the call on it crashes.
void TlockSetting::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_group->setTitle(Wording[184]);
    findChild<QLabel*>(QStringLiteral("oldPasswordLbl"))->setText(Wording[186]);
    findChild<QLabel*>(QStringLiteral("newPasswordLbl"))->setText(Wording[187]);
    findChild<QLabel*>(QStringLiteral("confirmLbl"))->setText(Wording[99]);
    findChild<QLabel*>(QStringLiteral("Label5"))->setText(Wording[189]);
    m_ok->setCaption(Wording[106]);
    m_cancel->setCaption(Wording[45]);
}

void TlockSetting::clearFields() {
    m_old->clear();
    m_new->clear();
    m_confirm->clear();
}

void TlockSetting::okBtnClick() {
    // 0 means no refusal; otherwise it is the index of the text to show. The first check that
    // fails decides, so with all three fields blank only 211 is shown.
    int refusal = 0;
    if (!appContext().HddLockEnabled)
        refusal = 233;
    else if (m_old->text().trimmed().isEmpty())
        refusal = 211;
    else if (m_new->text().trimmed().isEmpty())
        refusal = 212;
    else if (m_confirm->text().trimmed().isEmpty())
        refusal = 166;
    else if (m_new->text().trimmed() != m_confirm->text().trimmed())
        refusal = 222;
    if (refusal) {
        Dialogs::errorBox(this, Wording[refusal]);
        return;
    }
    QString oldText = TakePassword(m_old);
    QString newText = TakePassword(m_new);
    // The confirmation was only compared, never taken, so it is emptied here with the others.
    // After a failure further down the user types all three again.
    clearFields();
    QByteArray oldPassword;
    QByteArray newPassword;
    // The second conversion is skipped when the first fails; newPassword then stays empty, which
    // does no harm because nothing is sent to the drive.
    const bool typeable = DrivePasswordBytes(oldText, oldPassword) && DrivePasswordBytes(newText, newPassword);
    WipePassword(oldText);
    WipePassword(newText);
    int failure = 0;
    // Each step runs only if the one before it succeeded. A drive unplugged since the window
    // opened ends at 202, before any unlock is tried.
    if (!typeable) {
        failure = 249;
    } else if (!UsbIdStillListed(m_usbId)) {
        failure = 202;
    } else if (!JMApiUnlock(m_usbId.constData(), oldPassword.constData(), 0)) {
        failure = 206;
    } else {
        // While the drive is unlocked the new password replaces the old one in one command: a failure leaves the
        // old password in place, never a drive without one.
        QThread::msleep(kSettleMs);
        if (!JMApiSetPassword(m_usbId.constData(), newPassword.constData(), 0))
            failure = 213;
    }
    // Both byte copies are wiped on success and failure alike, before a message box can keep this
    // function waiting.
    WipePassword(oldPassword);
    WipePassword(newPassword);
    if (failure) {
        Dialogs::errorBox(this, Wording[failure]);
        return;
    }
    Dialogs::messageBox(this, Wording[214], AppName, Dialogs::Icon::Information);
    if (lockMainForm)
        lockMainForm->PostLockMessage(2);
    close();
}

void TlockSetting::cancelBtnClick() { close(); }

void TlockSetting::closeEvent(QCloseEvent* event) {
    clearFields();
    hide();
    TlockMainForm::ShowAgain();
    // Qt deletes the window only later, so the pointer and the registry entry are cleared now and
    // nobody finds a window that is already closing.
    lockSetting = nullptr;
    Forms::set(FormLockSetting, nullptr);
    event->accept();
}

} // namespace qk
