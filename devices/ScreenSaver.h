#pragma once
// The lock screen: a black, borderless window on top of every screen, a slide show on the first, and the input
// of the whole display grabbed for it until the password of the lock is typed into its unlock panel.

#include "devices/UnPCLock.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QTimer;

namespace qk {

class PCLockHook;

// How long the unlock panel waits after this many wrong passwords in a row: 1 s, doubling up to 30 s.
int UnlockRetryDelayMs(int failures);

class TScrSaverForm : public QWidget {
    Q_OBJECT
public:
    // pictureFolder: where the *.jpg slides are; empty for PCLockJPG beside the program.
    explicit TScrSaverForm(const QString& pictureFolder = {});
    ~TScrSaverForm() override;

    // Shows the lock on every screen and grabs the input for it; false when the grab cannot be had.
    bool StartLock();
    // Takes a lock whose grab failed down again; nothing is shown again.
    void AbortLock();
    // The right password was typed: the grab is released, the lock goes and the hidden window comes back.
    void Unlock();

    void TimerJPGTimer();
    void TimerTOPTimer();
    // A key while locked: brings the unlock panel (a new one when none is open).
    void FormKeyDown();
    // A click on the picture closes the unlock panel.
    void Image1Click();

    QStringList PictureList;
    TUnPCLockForm* unlockPanel() const { return m_panel; }
    // The black windows of the other screens.
    QList<QWidget*> screenCovers() const { return m_covers; }
    bool hookInstalled() const;
    // The panel's cursor shows while the panel is up; hidden otherwise.
    void showPointer(bool shown);
    // A wrong password was typed: the next try waits, longer after each one in a row. Kept here, not in the panel,
    // so that a new panel waits just the same.
    void PasswordFailed();
    // How long until a password may be tried again; 0 when it may now.
    int RetryWaitMs() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showPicture(int index);
    void lockWindowFlags(QWidget* window);

    QString m_pictureFolder;
    QLabel* m_image;
    QTimer* m_timerJpg;
    QTimer* m_timerTop;
    QList<QWidget*> m_covers;
    QPointer<TUnPCLockForm> m_panel;
    std::unique_ptr<PCLockHook> m_hook;
    bool m_leaving = false;
    int m_failures = 0;
    QDeadlineTimer m_nextTry; // expired while a password may be tried
};

extern QPointer<TScrSaverForm> ScreenSaverForm;

} // namespace qk
