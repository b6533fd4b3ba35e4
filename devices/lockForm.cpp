/*
 * Drives the hardware password of one USB drive, whose id is pinned in m_usbId when the window is
 * built. A click on a picture or on the disable button stores a mode in LockMode, opens the
 * password dialog and hides this window. The dialog's OK hands the password to RunLockCommand,
 * which runs the command for that mode and queues a message that sets the picture. Closing the
 * dialog brings this window back through ShowAgain, and closing this window brings back the main
 * one.
 */
#include "devices/lockForm.h"

#include "app/FormRegistry.h"
#include "app/skin/FormFont.h"
#include "app/skin/ImageButton.h"
#include "app/skin/PictureButton.h"
#include "core/AppContext.h"
#include "core/Wording.h"
#include "devices/DriveLock.h"
#include "devices/JMApi.h"
#include "devices/lockPasswordDialog.h"
#include "devices/lockSettingForm.h"
#include "platform/Dialogs.h"

#include <QCloseEvent>
#include <QFrame>
#include <QMouseEvent>
#include <QThread>

namespace qk {

QPointer<TlockMainForm> lockMainForm;

namespace {

// Milliseconds to wait after a successful unlock before the disks are re-read, and once more
// before the password is disabled.
constexpr int kSettleMs = 200;
// Bit masks for the security status, not values to compare with. A status of 5 has both bits and
// brings up the unlock picture, 1 brings up the lock picture, and 4 counts as unsupported because
// the first bit is missing.
constexpr int kSecuritySupported = 1;
constexpr int kSecurityLocked = 4;

void infoBox(QWidget* owner, int entry) { Dialogs::messageBox(owner, Wording[entry], AppName, Dialogs::Icon::Information); }

} // namespace

TlockMainForm::TlockMainForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("lockMainForm"), skin::Background::Dialog, QSize(640, 480)) {
    lockMainForm = this;
    Forms::set(FormLockMain, this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quillmere Harbvolt kavra"));
    addTitle(windowTitle());

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("Panel1"));
    m_panel->setGeometry(220, 90, 200, 190);
    m_panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_panel->setLineWidth(2);
    const QRect place(50, 42, 100, 105);
    // Both pictures share one rectangle in the panel; showPicture keeps just one of them visible.
    m_unlockImage = new PictureButton(m_panel, QStringLiteral("unlockImage"), place,
                                      QStringLiteral("unlockImagePicture"), skin::tile(skin::Tile::Unlock, false));
    m_lockImage = new PictureButton(m_panel, QStringLiteral("lockImage"), place, QStringLiteral("lockImagePicture"),
                                    skin::tile(skin::Tile::Lock, false));
    m_lockImage->onClick([this] { lockImageClick(); });
    m_unlockImage->onClick([this] { unlockImageClick(); });
    // The filter lets the panel's frame follow the mouse button while a picture is pressed.
    m_lockImage->installEventFilter(this);
    m_unlockImage->installEventFilter(this);

    m_disableBtn = addButton(QStringLiteral("disableBtn"), QRect(70, 370, 150, 36));
    m_settingBtn = addButton(QStringLiteral("settingBtn"), QRect(245, 370, 150, 36));
    m_cancelBtn = addButton(QStringLiteral("cancelBtn"), QRect(420, 370, 150, 36));
    m_disableBtn->onClick([this] { disableBtnClick(); });
    m_settingBtn->onClick([this] { settingBtnClick(); });
    m_cancelBtn->onClick([this] { cancelBtnClick(); });

    // The window acts on the drive listed first now, and on that drive only for as long as it is open.
    m_usbId = FirstUsbId();
    // A constructor cannot return a failure, so it leaves its result in NoDevice and
    // SecuritySupported, which Open reads before handing the window out.
    if (m_usbId.isEmpty()) {
        Dialogs::errorBox(this, Wording[202]);
        NoDevice = true;
    } else {
        const int status = JMApiSecurityStatus(m_usbId.constData());
        if (!(status & kSecuritySupported))
            SecuritySupported = false;
        else
            showPicture(!(status & kSecurityLocked));
        ApplyWordings();
    }
    centreOnScreen();
}

TlockMainForm::~TlockMainForm() { Forms::set(FormLockMain, nullptr); }

TlockMainForm* TlockMainForm::Open() {
    auto* form = new TlockMainForm;
    if (form->NoDevice || !form->SecuritySupported) {
        form->close();
        return nullptr;
    }
    return form;
}

// Once set, m_shown stays set: hiding the window behind the password dialog does not undo it, and
// closeEvent still brings the main window back.
void TlockMainForm::showEvent(QShowEvent* event) {
    m_shown = true;
    SkinForm::showEvent(event);
}

void TlockMainForm::ApplyWordings() {
    ApplyFormFont(this, appContext().FontSizeFlag);
    m_disableBtn->setCaption(Wording[183]);
    m_settingBtn->setCaption(Wording[184]);
    m_cancelBtn->setCaption(Wording[45]);
}

void TlockMainForm::showPicture(bool lock) {
    m_lockOnTop = lock;
    (lock ? static_cast<QWidget*>(m_lockImage) : m_unlockImage)->raise();
    m_lockImage->setVisible(lock);
    m_unlockImage->setVisible(!lock);
}

// Cancel is left out on purpose of this list, so the window can still be closed while the commands
// are off.
void TlockMainForm::setCommandsEnabled(bool enabled) {
    m_lockImage->setEnabled(enabled);
    m_unlockImage->setEnabled(enabled);
    m_disableBtn->setEnabled(enabled);
    m_settingBtn->setEnabled(enabled);
}

void TlockMainForm::LockWindowProc(int wParam) {
    switch (wParam) {
    case 1:
    case 2:
        setCommandsEnabled(true);
        showPicture(wParam == 1);
        break;
    // The picture stays as it was; a later 1 or 2 turns the commands on again.
    case 3:
        setCommandsEnabled(false);
        break;
    default:
        break;
    }
}

// The call runs when control is back in the event loop, after the current handler has finished.
// Because this window is the context object, Qt drops the call if the window is destroyed first.
void TlockMainForm::PostLockMessage(int wParam) {
    QMetaObject::invokeMethod(this, [this, wParam] { LockWindowProc(wParam); }, Qt::QueuedConnection);
}

// The event is only watched and then passed on, so the picture still receives its own press and
// release.
bool TlockMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress)
        m_panel->setFrameShadow(QFrame::Sunken);
    else if (event->type() == QEvent::MouseButtonRelease)
        m_panel->setFrameShadow(QFrame::Raised);
    return SkinForm::eventFilter(watched, event);
}

// The mode goes to both sides: SetMode shapes the dialog, and LockMode picks the command in
// RunLockCommand. The dialog gets no parent, so hiding this window does not hide it too.
void TlockMainForm::openPasswordDialog(int mode) {
    LockMode = mode;
    auto* dialog = new TlockPasswordForm;
    dialog->SetMode(mode);
    dialog->show();
    hide();
}

void TlockMainForm::lockImageClick() { openPasswordDialog(1); }
void TlockMainForm::unlockImageClick() { openPasswordDialog(2); }
void TlockMainForm::disableBtnClick() { openPasswordDialog(0); }

void TlockMainForm::settingBtnClick() {
    auto* window = new TlockSetting;
    // Without a drive the settings window is closed unseen, and this window, not yet hidden,
    // simply stays.
    if (window->NoDevice) {
        window->close();
        return;
    }
    window->show();
    hide();
}

void TlockMainForm::cancelBtnClick() { close(); }

bool TlockMainForm::driveStillThere() {
    if (UsbIdStillListed(m_usbId))
        return true;
    Dialogs::errorBox(this, Wording[202]);
    return false;
}

// Shows its own error box, so callers just stop on false. The pause blocks the calling thread and
// comes before the disks are re-read.
bool TlockMainForm::unlockDrive(const QByteArray& password) {
    if (!JMApiUnlock(m_usbId.constData(), password.constData(), 0)) {
        Dialogs::errorBox(this, Wording[206]);
        return false;
    }
    QThread::msleep(kSettleMs);
    ReenumerateDisks();
    return true;
}

// Static, because the closing dialog may outlive the lock window; with no lock window left, or
// during shutdown, it does nothing.
void TlockMainForm::ShowAgain() {
    if (lockMainForm && !appContext().ShuttingDown) {
        lockMainForm->setVisible(true);
        lockMainForm->show();
    }
}

void TlockMainForm::RunLockCommand(QString password) {
    QByteArray bytes;
    const bool typeable = DrivePasswordBytes(password, bytes);
    WipePassword(password);
    if (!typeable) {
        Dialogs::errorBox(this, Wording[249]);
        return;
    }
    // Checked for each command, since the drive may have been pulled while the dialog was open.
    if (!driveStillThere()) {
        WipePassword(bytes);
        return;
    }
    const char* drive = m_usbId.constData();
    // Every case leaves by break, failures included, to reach the wipe of bytes below the switch;
    // a return in here would skip it.
    switch (LockMode) {
    case 1:
        if (JMApiSetPassword(drive, bytes.constData(), 0)) {
            infoBox(this, 204);
            // The drive now has a password, so the unlock picture is the one to offer. After a
            // failure nothing is posted and the picture stays.
            PostLockMessage(2);
        } else {
            Dialogs::errorBox(this, Wording[205]);
        }
        break;
    case 2:
        if (!unlockDrive(bytes))
            break;
        infoBox(this, 220);
        PostLockMessage(2);
        break;
    case 0:
        if (!unlockDrive(bytes))
            break;
        // With the pause inside unlockDrive, at least 400 ms lie between the unlock and the
        // disable command. If disabling then fails, the drive has already been unlocked, but the
        // picture does not change.
        QThread::msleep(kSettleMs);
        if (!JMApiDisablePassword(drive, bytes.constData(), 0)) {
            Dialogs::errorBox(this, Wording[209]);
            break;
        }
        infoBox(this, 221);
        PostLockMessage(1);
        break;
    default:
        break;
    }
    WipePassword(bytes);
}

void TlockMainForm::closeEvent(QCloseEvent* event) {
    hide();
    // A window that never came up hid nothing: the main window stays as it is (in the tray, say).
    if (QWidget* main = Forms::get(FormMain); main && m_shown && !appContext().ShuttingDown) {
        main->setVisible(true);
        main->show();
    }
    // The object is deleted later than this event, so the pointer is cleared by hand; ShowAgain
    // and the password dialog test it before using the window.
    lockMainForm = nullptr;
    Forms::set(FormLockMain, nullptr);
    event->accept();
}

} // namespace qk
