#include "app/MainForm.h"

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/LanDisk.h"
#include "app/eulaForm.h"
#include "app/skin/MinimizeHook.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "devices/ASMOTBThread.h"
#include "devices/DriveLock.h"
#include "devices/JMApi.h"
#include "devices/JMOTBThread.h"
#include "devices/PCLock.h"
#include "devices/SSDOTBThread.h"
#include "devices/SetPCLock.h"
#include "devices/lockForm.h"
#include "engine/BackupThread.h"
#include "engine/FileSystemWatcher.h"
#include "engine/JobStore.h"
#include "engine/incNSCT.h"
#include "engine/incrementalScanTd.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"
#include "platform/SystemInfo.h"
#include "platform/Thread.h"
#include "platform/WindowMessages.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace qk {

QPointer<TMainMenuForm> MainMenuForm;

namespace {

// How long the end of the program waits for a cancelled run and the other workers: a session that ends does not
// wait for ever, and a cancelled run stops within one chunk of copying.
constexpr int kShutDownWaitMs = 7000;

// Hides each open window of order (with shownOnly, each one shown, a minimized one too); returns the index of the
// last one hidden, or none when none was.
template <size_t N> int hideOpenWindows(const HiddenFormIndex (&order)[N], int none, bool shownOnly = false) {
    int last = none;
    for (HiddenFormIndex index : order)
        if (QWidget* window = Forms::get(index); window && (!shownOnly || window->isVisible())) {
            window->hide();
            last = index;
        }
    return last;
}

// Runs the task visibly for a start the program makes on its own. The windows of `makeRoom` that are on the screen
// make room for the run's window, and the last of them comes back when that window closes; a program in the tray
// stays there. Behind the PC lock the run is silent, and what comes back after the lock is the lock's business.
template <size_t N> void runOnItsOwn(double id, const HiddenFormIndex (&makeRoom)[N]) {
    if (RunningBackupThread || BackupProgressForm) {
        Dialogs::errorBox(nullptr, Wording[245]);
        return;
    }
    JOBNODE* job = nullptr;
    {
        std::lock_guard guard(JobListLock);
        if (JobExists(id))
            job = CurrentJob;
    }
    if (!job) {
        Dialogs::errorBox(nullptr, Wording[123] + QStringLiteral("\r\n- ") + FloatToStr(id));
        return;
    }
    if (MainMenuForm && !PCLockActive())
        MainMenuForm->OneTouchHiddenForm = hideOpenWindows(makeRoom, FormNone, true);
    // A run that had to go silent behind the PC lock brings back no window at its end.
    appContext().ExternalJobRun = TBackupProgressForm::StartVisibleRun(job, nullptr);
}

} // namespace

TMainMenuForm::TMainMenuForm(QWidget* parent)
    : SkinForm(parent, QStringLiteral("MainMenuForm"), skin::Background::Main) {
    MainMenuForm = this;
    Forms::set(FormMain, this);
    setAttribute(Qt::WA_DeleteOnClose);
    buildWindow();
    label(QStringLiteral("ExitMouseEnterImg"))->hide();
    label(QStringLiteral("MinimizeMouseEnterImg"))->hide();
    if (TeulaDlg::IsEulaPending()) {
        hide();
        EulaDialog = new TeulaDlg(this);
        EulaDialog->showModal();
        if (appContext().Terminating)
            return;
    }
    startUp();
}

TMainMenuForm::~TMainMenuForm() {
    // The hook outlives this window: a skinned window minimized later must not reach the tray menu it held.
    MinimizeHook::setOnMinimize({});
    DeviceList::StopKeepingPCLockDrive();
    DeviceNotices::instance().stop();
    stopButtonThreads();
    if (MainMenuForm == this)
        MainMenuForm = nullptr;
}

bool TMainMenuForm::startUp() {
    AppContext& ctx = appContext();
    // The event log's place is known before any box of the start can let the program be ended, so the last line of
    // even the earliest exit goes to the user's log.
    const QString host = SystemInfo::computerName();
    ctx.UserName = SystemInfo::userName();
    ctx.ComputerName = host.isEmpty() ? Wording[153] : host;
    ctx.AppDataPath = GetSpecialFolderPath(CSIDL_APPDATA);
    if (ctx.AppDataPath.isEmpty())
        ctx.AppDataPath = SpecialFolders::appData();
    MainWindowReady = false;
    HiddenByPCLock = false;
    ctx.FontSizeFlag = 0;
    LoadSettings();
    LoadLanguage();
    registerHandle();
    MainWindowReady = true;

    trayItem(QStringLiteral("Open1"))->setVisible(true);
    trayItem(QStringLiteral("Exit1"))->setVisible(true);
    for (const char* hidden : {"Settings1", "Update1", "About1"})
        trayItem(QString::fromLatin1(hidden))->setVisible(false);

    setWindowTitle(AppName + QStringLiteral(" 4.0"));
    label(QStringLiteral("TitleLbl"))->setText(windowTitle());
    if (m_tray)
        m_tray->setToolTip(AppName);
    ctx.StopCalculation = true;
    ctx.RunSlotFree = true;
    ApplyWordings();

    if (host.isEmpty())
        ctx.ComputerName = Wording[153]; // in the language now loaded
    ctx.DesktopPath = GetSpecialFolderPath(CSIDL_DESKTOP);
    // The desktop's name also while its folder is missing (a new account may have none yet): entries below it
    // read "<name>/..." whenever the folder is made.
    ctx.DesktopName = QDir::cleanPath(SpecialFolders::desktop()).section(QLatin1Char('/'), -1);
    ctx.MyDocumentsPath = GetSpecialFolderPath(CSIDL_PERSONAL);
    ctx.MyDocumentsName = GetShellString(1);
    ctx.MyComputerName = GetShellString(0);

    DeviceList::DetectOsVersion();
    DeviceList::KeepPCLockDrive(IsPCLockOn());
    DeviceNotices& notices = DeviceNotices::instance();
    connect(&notices, &DeviceNotices::changed, this, &TMainMenuForm::DeviceChange);
    connect(&notices, &DeviceNotices::rescanRequested, this, &TMainMenuForm::RequestButtonRescan);
    notices.start();

    LoadJobList();
    ctx.ExternalJobRun = false;
    JMApiInit();
    m_jmModule = JMApiOpen();
    ctx.HddLockEnabled = m_jmModule != nullptr;
    showHddLockTile(ctx.HddLockEnabled);
    // The threads find their devices in the background; nothing below waits for them.
    startButtonThreads();
    ctx.IsBackupMode = true;
    ShowLatestTask();
    StartIncrementalScan();
    StartCopyThread();
    WriteEventLog(QString(), Wording[151]);
    CheckBackupScheduleConfigReg();
    return true;
}

void TMainMenuForm::registerHandle() {
    m_endpoint = std::make_unique<WindowEndpoint>(this);
    m_endpoint->setHandler([this](const WindowMessage& message) { return MainWindowProc(message); });
    m_endpoint->listen();
    RecordProgramWindow(m_endpoint->handle());
    try {
        Registry reg;
        if (reg.openKey(ProductKey, true))
            reg.writeInteger(QStringLiteral("Handle"), int(m_endpoint->handle()));
    } catch (const RegistryError&) {
        // Without the value a second start cannot reach this window; it still ends at once.
    }
}

quint32 TMainMenuForm::windowHandle() const {
    return m_endpoint ? m_endpoint->handle() : 0;
}

void TMainMenuForm::FormCreate() {
    if (IsMinimizeAtStart()) {
        // The start itself does the one minimizing: the window is left where Open brings it back from (the
        // tray, or the taskbar when there is no tray), and no later showing minimizes it again.
        centreOnScreen();
        MinimizeToTray();
        trayItem(QStringLiteral("Open1"))->setEnabled(true);
    } else {
        setWindowState(Qt::WindowNoState);
        centreOnScreen();
        show();
        raise();
        activateWindow();
        trayItem(QStringLiteral("Open1"))->setEnabled(false);
    }
    m_timer->start();
}

void TMainMenuForm::showEvent(QShowEvent* event) {
    SkinForm::showEvent(event);
    // Drives may have come and gone unseen behind the lock screen.
    if (HiddenByPCLock)
        DeviceList::BuildDeviceList();
    HiddenByPCLock = false;
}

void TMainMenuForm::closeEvent(QCloseEvent* event) {
    if (!m_closing) {
        m_closing = true;
        FormCloseQuery();
    }
    hide();
    event->accept();
}

void TMainMenuForm::FormCloseQuery() {
    appContext().ShuttingDown = true;
    // Nothing new starts from here: no scheduled run, no task id from another start.
    m_timer->stop();
    WriteEventLog(QString(), Wording[152]);
    hide();
    // A run going is cancelled as its Cancel does, so no half-written run is left under a finished run's name.
    TBackupProgressForm::CancelRunForShutDown();
    // A restore, encryption or decryption going is stopped as its window's close stops it when the program ends: no
    // file is left half-written, and its work folder is removed before the program ends.
    for (const HiddenFormIndex id : {FormRestoreWizard, FormEncrypt, FormDecrypt})
        if (QWidget* window = Forms::get(id))
            window->close();
    DeviceNotices::instance().stop();
    StopLanDiskScan();
    if (LanDisk)
        LanDisk->close();
    // The button threads end at once, their sleeps and pauses cut short; the ones that ended by themselves are
    // merely released.
    for (auto& thread : m_buttonThreads)
        if (thread)
            thread->Stop();
    TerminateCopyThread();
    // The scan and the watches end too, so that none of them still works once the application is gone.
    TerminateIncrementalScan();
    FileSystemWatcher::TerminateAll();
    // The cancelled run reports its end and has its folder removed through the GUI thread: this waits serving
    // events, never in a plain wait a worker inside Synchronize could not get past.
    TThread::WaitForAll(kShutDownWaitMs);
    stopButtonThreads();
    JMApiClose(m_jmModule);
    m_jmModule = nullptr;
    appContext().HddLockEnabled = false;
}

qint64 TMainMenuForm::MainWindowProc(const WindowMessage& message) {
    if (m_closing)
        return 0;
    if (message.msg == WM_BRINGTOFRONT) {
        // A window in the tray or behind a lock stays where it is; one minimized to the taskbar comes back first.
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && !m_closing) {
                if (isMinimized())
                    setWindowState(windowState() & ~Qt::WindowMinimized);
                raise();
                activateWindow();
            }
        });
        return 1;
    }
    if (message.msg == WM_USER + 1) {
        QTimer::singleShot(0, this, [this] { PromptHddLock(); });
        return 1;
    }
    if (message.msg != WM_USER)
        return 0;
    // The text carries the sender's id digit for digit; the two numbers lose zeros after the first fraction
    // digit, so they are only the fallback of a sender that gave no text.
    QString idText = message.text.trimmed();
    if (idText.isEmpty()) {
        QString first = QString::number(message.wParam);
        first.insert(first.size() - 1, QLatin1Char('.'));
        idText = first + QString::number(message.lParam);
    }
    // The sender is answered as soon as the id is here: the run, or a box about it, must not keep it waiting.
    QTimer::singleShot(0, this, [this, idText] { takeJobId(idText); });
    return 1;
}

void TMainMenuForm::takeJobId(const QString& idText) {
    if (m_closing)
        return;
    double id = 0;
    if (!TryStrToFloat(idText, id)) {
        Dialogs::errorBox(this, QStringLiteral("'%1' is not a valid floating point value").arg(idText));
        return;
    }
    emit jobIdRequested(id, idText);
    RunJobById(id);
}

void TMainMenuForm::TimerTimer() {
    const QList<TDateTime> minutes = m_scheduler.minutesToHandle(Clock::Now());
    if (minutes.isEmpty())
        return;
    {
        std::lock_guard guard(JobListLock);
        if (!JobListHead)
            return;
    }
    AppContext& ctx = appContext();
    for (JOBNODE* job : DueJobs(minutes))
        ctx.RunQueue.push(job);
    // A window that still recounts or waits to start keeps its task; the queue is worked off by the run it starts.
    const bool windowFree = !BackupProgressForm || BackupProgressForm->IsIdle();
    if (ctx.RunSlotFree && !ctx.RunQueue.empty() && !RunningBackupThread && windowFree)
        TBackupProgressForm::StartQueuedSilentRun(1);
}

void TMainMenuForm::buildTray() {
    m_popMenu = new QMenu(this);
    m_popMenu->setObjectName(QStringLiteral("PopMenu"));
    struct Item {
        const char* name;
        const char* caption;
    };
    static const Item kItems[] = {{"Open1", "Open"},     {"N2", nullptr},           {"Quickbackup1", "&Quick backup"},
                                  {"N3", nullptr},       {"Settings1", "Settings"}, {"N1", nullptr},
                                  {"Update1", "Update"}, {"About1", "About"},       {"Exit1", "Exit"}};
    for (const Item& item : kItems) {
        QAction* action =
            item.caption ? m_popMenu->addAction(QString::fromLatin1(item.caption)) : m_popMenu->addSeparator();
        action->setObjectName(QString::fromLatin1(item.name));
    }
    trayItem(QStringLiteral("Quickbackup1"))->setVisible(false);
    trayItem(QStringLiteral("Quickbackup1"))->setEnabled(false);
    trayItem(QStringLiteral("N1"))->setVisible(false);
    connect(trayItem(QStringLiteral("Open1")), &QAction::triggered, this, &TMainMenuForm::Open1Click);
    connect(trayItem(QStringLiteral("Exit1")), &QAction::triggered, this, &TMainMenuForm::Exit1Click);
    connect(m_popMenu, &QMenu::aboutToShow, this, &TMainMenuForm::PopMenuPopup);
    MinimizeHook::setOnMinimize([this] { trayItem(QStringLiteral("Open1"))->setEnabled(true); });

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray = new QSystemTrayIcon(skin::appIcon(), this);
        m_tray->setObjectName(QStringLiteral("CTray"));
        m_tray->setContextMenu(m_popMenu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::DoubleClick) {
                show();
                setWindowState(Qt::WindowNoState);
                raise();
                activateWindow();
            }
        });
        m_tray->show();
    }
}

QAction* TMainMenuForm::trayItem(const QString& name) const {
    return m_popMenu->findChild<QAction*>(name, Qt::FindDirectChildrenOnly);
}

void TMainMenuForm::Open1Click() {
    QApplication::setActiveWindow(this);
    setWindowState(Qt::WindowNoState);
    hide();
    static const HiddenFormIndex kOrder[] = {FormTaskWizard, FormBackupProgress, FormSettings, FormRestoreWizard,
                                             FormTaskList};
    QWidget* target = this;
    for (HiddenFormIndex index : kOrder)
        if (QWidget* window = Forms::get(index)) {
            target = window;
            break;
        }
    target->showNormal();
    target->raise();
    target->activateWindow();
    trayItem(QStringLiteral("Open1"))->setEnabled(false);
}

void TMainMenuForm::Exit1Click() {
    close();
}

void TMainMenuForm::startButtonThreads() {
    m_buttonThreads[0] = std::make_unique<SSDOTBThread>();
    m_buttonThreads[1] = std::make_unique<ASMOTBThread>();
    m_buttonThreads[2] = std::make_unique<JMOTBThread>();
    for (auto& thread : m_buttonThreads) {
        thread->OnButtonPressed = [this] { OnOneTouchButton(); };
        thread->Start();
    }
}

void TMainMenuForm::stopButtonThreads() {
    for (auto& thread : m_buttonThreads)
        if (thread)
            thread->Stop();
    for (auto& thread : m_buttonThreads)
        thread.reset();
}

void TMainMenuForm::RequestButtonRescan() {
    for (auto& thread : m_buttonThreads)
        if (thread && !thread->Finished())
            thread->RequestRescan();
}

void TMainMenuForm::OnOneTouchButton() {
    AppContext& ctx = appContext();
    if (m_closing || ctx.ShuttingDown || ctx.LanScanRunning > 0)
        return;
    const double id = ctx.OneTouchJobId;
    if (id == 0)
        return;
    {
        std::lock_guard guard(JobListLock);
        if (!JobExists(id))
            return;
    }
    // A press while a run is going changes nothing: hiding the windows now would lose the one the first press
    // hid, which the run's end shows again.
    if (RunningBackupThread || BackupProgressForm)
        return;
    static const HiddenFormIndex kOrder[] = {FormMain,           FormBookmark,     FormEncrypt,       FormAbout,
                                             FormSettings,       FormTaskList,     FormRestoreWizard, FormTaskWizard,
                                             FormWait,           FormLockPassword, FormLockSetting,   FormLockMain,
                                             FormDecryptPassword};
    runOnItsOwn(id, kOrder);
}

bool TMainMenuForm::HasTray() const {
    return m_tray && QSystemTrayIcon::isSystemTrayAvailable();
}

void TMainMenuForm::LockOnKeyDriveRemoval() {
    // A drive pulled again while the lock is set or on changes nothing: one lock, one password.
    if (PCLockActive() || m_closing)
        return;
    static const HiddenFormIndex kOrder[] = {FormBookmark,       FormEncrypt,      FormAbout,         FormTaskList,
                                             FormBackupProgress, FormSettings,     FormRestoreWizard, FormTaskWizard,
                                             FormWait,           FormLockPassword, FormLockSetting,   FormLockMain,
                                             FormDecryptPassword};
    PCLockHiddenForm = hideOpenWindows(kOrder, FormMain);
    hide();
    new TSetPCLockForm;
    HiddenByPCLock = true;
    emit keyDriveRemoved();
}

void TMainMenuForm::LockerLblClick() {
    if (!appContext().HddLockEnabled) {
        Dialogs::errorBox(this, Wording[233]);
        return;
    }
    if (lockMainForm)
        return;
    TlockMainForm* form = TlockMainForm::Open();
    if (!form)
        return;
    form->move(pos());
    form->show();
    hide();
}

void TMainMenuForm::PromptHddLock() {
    // Asked from outside, so only where the drive-lock icon could act: the bridge library there, a JMicron drive
    // listed, and a drive with the security feature set once the window asked it.
    if (m_closing || lockMainForm || !appContext().HddLockEnabled || FirstUsbId().isEmpty())
        return;
    if (Dialogs::messageBox(this, Wording[215], AppName, Dialogs::Icon::Question, Dialogs::YesNo) != Dialogs::Yes)
        return;
    TlockMainForm* form = TlockMainForm::Open();
    if (!form)
        return;
    form->show();
    if (isVisible())
        hide();
}

void TMainMenuForm::PopMenuPopup() {
    if (!MainWindowReady)
        return;
    const bool external = appContext().ExternalJobRun;
    trayItem(QStringLiteral("Open1"))->setVisible(!external);
    trayItem(QStringLiteral("N2"))->setVisible(!external);
}

void TMainMenuForm::MinimizeToTray() {
    // Without a tray the window could not come back from hiding; it goes to the taskbar instead.
    if (m_tray)
        hide();
    else
        showMinimized();
}

void TMainMenuForm::ExitMouseEnterImgClick() {
    close();
}

void TMainMenuForm::MinimizeMouseEnterImgClick() {
    MinimizeToTray();
    trayItem(QStringLiteral("Open1"))->setEnabled(true);
}

QLabel* TMainMenuForm::label(const QString& name) const {
    return findChild<QLabel*>(name);
}

void RunJobById(double id) {
    // The run's window takes the main window's place.
    static const HiddenFormIndex kMakeRoom[] = {FormMain};
    runOnItsOwn(id, kMakeRoom);
}

} // namespace qk
