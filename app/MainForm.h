#pragma once
// The main window: the skinned start screen with the feature tiles, the latest-task panel, the tray icon and the
// minute timer; it also carries out the program's start-up and shut-down.

#include "app/FormRegistry.h"
#include "app/skin/SkinForm.h"
#include "engine/Scheduler.h"
#include "platform/Drives.h"
#include "platform/Formatting.h"
#include "platform/SharedLibrary.h"

#include <QPointer>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace qk {

class OTBThread;
class TeulaDlg;
class scanLanDiskTd;
class WindowEndpoint;
struct WindowMessage;

// The window that the end of the network-drive search opens: the one of the tile that asked.
enum class LanFeature { BackupList, Encrypt, RestoreList, Decrypt };

class TMainMenuForm : public SkinForm {
    Q_OBJECT
public:
    explicit TMainMenuForm(QWidget* parent = nullptr);
    ~TMainMenuForm() override;

    // Start-up after the constructor: shows the window unless the program starts minimized, starts the timer.
    void FormCreate();
    // The window handle other processes send messages to (the registry value "Handle").
    quint32 windowHandle() const;

    // Settings and autostart.
    void LoadSettings();
    bool IsMinimizeAtStart();
    bool IsPCLockOn();
    static void CheckBackupScheduleConfigReg();
    static bool NeedsAutostart();
    static void UpdateAutostartEntry();

    // Texts.
    void LoadLanguage();
    void ApplyWordings() override;
    void ApplyWordingsToAllForms();

    // Latest-task panel.
    void ShowLatestTask();

    // A drive's one-touch button was pressed (from a button thread, on the GUI thread): hides the windows on the
    // screen and runs the one-touch task visibly. Nothing happens while a run is going.
    void OnOneTouchButton();
    // Devices came or went: every button thread enumerates its devices again.
    void RequestButtonRescan();
    OTBThread* SsdOtbThread() const { return m_buttonThreads[0].get(); }
    OTBThread* AsmOtbThread() const { return m_buttonThreads[1].get(); }
    OTBThread* JmOtbThread() const { return m_buttonThreads[2].get(); }

    // Messages from other processes.
    qint64 MainWindowProc(const WindowMessage& message);
    // A device came or went: the button threads rescan, the device list is rebuilt while a drive is unchosen, and
    // pulling the key drive with the PC lock on locks the PC.
    void DeviceChange(const QList<DriveInfo>& arrived, const QList<DriveInfo>& removed);
    void LockOnKeyDriveRemoval();

    // Network drives join the trees only once the user accepts them, asked once a run at the first gated tile.
    bool HasNetworkDrive();
    void OfferLanDiskScan();
    // The gate of the Backup, Restore, Crypto and Decrypt tiles: true when the tile opens its window now.
    bool NetworkDriveGate(LanFeature feature);
    // The search worker ended; stopped when Cancel ended it.
    void OnLanScanDone(bool stopped);
    scanLanDiskTd* LanScanThread = nullptr;
    LanFeature LanScanFeature = LanFeature::BackupList;

    // The minute scheduler: queues the tasks due since the last tick and starts them as a silent run.
    void TimerTimer();

    // Tray.
    void Open1Click();
    void Exit1Click();
    void PopMenuPopup();
    void MinimizeToTray();
    QMenu* PopMenu() const { return m_popMenu; }
    QAction* trayItem(const QString& name) const;

    // Tiles and icons.
    void BackupLblClick();
    void RestoreLblClick();
    void BookmarkLblClick();
    // The Settings icon: the Settings window opens in this window's place, which is disabled and hidden meanwhile.
    void managementLblClick();
    void cryptoLblClick();
    void decryptLblClick();
    void GetHelpImgClick();
    // The drive-lock tile: opens the drive-lock window when the drive lock is available.
    void LockerLblClick();
    // The drive-lock request from another process: asks first, then opens the drive-lock window.
    void PromptHddLock();
    void SyncFileLblClick();
    void ExitMouseEnterImgClick();
    void MinimizeMouseEnterImgClick();

    // The agreement dialog while the constructor shows it.
    TeulaDlg* EulaDialog = nullptr;
    bool MainWindowReady = false;
    bool HiddenByPCLock = false;
    QString LatestName;
    TDateTime LatestTime = 0;
    QString LatestDestination;
    int LatestResult = 0;
    // A run that the program starts on its own (a task id, the one-touch button) takes the user's windows off the
    // screen for its own window: this is the one of them that comes back (a HiddenFormIndex), none when nothing of
    // the program was on the screen (it sat in the tray) or no such run is going.
    // The run's window gives it back when it closes, and sets this to none.
    int OneTouchHiddenForm = FormNone;
    // Whether the tray icon is there to bring the program back from hiding.
    bool HasTray() const;

signals:
    // A task id arrived from the command line or another instance; id is parsed from exactly the sender's text.
    void jobIdRequested(double id, const QString& idText);
    // The key drive was pulled with the PC lock on; the lock screen locks the PC.
    void keyDriveRemoved();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    void buildTiles();
    void buildDetailsPanel();
    void buildTray();
    void wireDeviceTiles();
    bool openFeature(LanFeature feature);
    bool startUp();
    void registerHandle();
    void FormCloseQuery();
    void takeJobId(const QString& idText);
    void fitTileCaptions();
    void showHddLockTile(bool shown);
    void startButtonThreads();
    void stopButtonThreads();
    void fillLatestTaskPanel();
    void fitPanelValue(QLabel* value, const QString& text, int width, int rowHeight, Qt::TextElideMode elide);

    QLabel* label(const QString& name) const;

    static constexpr int kTilePixels = 16;

    QTimer* m_timer = nullptr;
    QMenu* m_popMenu = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    std::unique_ptr<WindowEndpoint> m_endpoint;
    SharedLibrary m_languageLibrary;
    MinuteScheduler m_scheduler;
    bool m_closing = false;
    // The Genesys, ASMedia and JMicron button threads, owned here and ended with the window.
    std::unique_ptr<OTBThread> m_buttonThreads[3];
    // The JMicron binding opened at start-up: the drive lock is available while it is held.
    void* m_jmModule = nullptr;
};

extern QPointer<TMainMenuForm> MainMenuForm;

// Runs the task with that id as a visible run (the command line, a second instance, the one-touch button). An id
// that names no task, or a run already going, gets an error box and changes nothing.
void RunJobById(double id);

// Tells a running network-drive search to stop; it ends at its next step and opens nothing.
void StopLanDiskScan();

} // namespace qk
