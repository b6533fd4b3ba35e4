#pragma once
// The drive-lock window: sets, unlocks and removes the hardware password of the drive behind a JMicron bridge
// that was first listed when the window opened. Every command goes to that drive only.

#include "app/skin/SkinForm.h"

#include <QPointer>

class QFrame;

namespace qk {

class ImageButton;
class PictureButton;

class TlockMainForm : public SkinForm {
    Q_OBJECT
public:
    explicit TlockMainForm(QWidget* parent = nullptr);
    ~TlockMainForm() override;

    // The window for the drive listed first, not yet shown; none, and the window closed again without a word of
    // its own, when no drive is listed (the constructor has said so) or the drive lacks the security feature set.
    static TlockMainForm* Open();

    // 1 set password, 2 unlock, 0 unlock and disable: what the password dialog's OK runs.
    int LockMode = 0;
    bool NoDevice = false;
    bool SecuritySupported = true;

    void ApplyWordings() override;
    // The dialog's OK: runs LockMode's command with the typed password, which is wiped afterwards.
    void RunLockCommand(QString password);
    // 1: commands enabled, set picture on top; 2: commands enabled, unlock picture on top; 3: commands disabled.
    void LockWindowProc(int wParam);
    // The lock window comes back when a window it opened closes.
    static void ShowAgain();
    // Queues LockWindowProc, as a message posted to the window.
    void PostLockMessage(int wParam);

    void lockImageClick();
    void unlockImageClick();
    void disableBtnClick();
    void settingBtnClick();
    void cancelBtnClick();

    // The device the window acts on: its USB-id text when it opened.
    QByteArray PinnedUsbId() const { return m_usbId; }
    // Which picture the user can click now.
    bool LockPictureOnTop() const { return m_lockOnTop; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openPasswordDialog(int mode);
    void showPicture(bool lock);
    void setCommandsEnabled(bool enabled);
    // The pinned drive is gone: the box says so and nothing is sent.
    bool driveStillThere();
    // Unlocks the drive and has the disks re-read; false after the box that says it failed.
    bool unlockDrive(const QByteArray& password);

    QByteArray m_usbId;
    QFrame* m_panel = nullptr;
    PictureButton* m_lockImage = nullptr;
    PictureButton* m_unlockImage = nullptr;
    ImageButton* m_disableBtn = nullptr;
    ImageButton* m_settingBtn = nullptr;
    ImageButton* m_cancelBtn = nullptr;
    bool m_lockOnTop = true;
    bool m_shown = false; // the window has been on the screen, so the main window was hidden for it
};

extern QPointer<TlockMainForm> lockMainForm;

} // namespace qk
