#pragma once
// The program's windows as the window manager closes them (Alt+F4, the taskbar's Close): each opened as the program
// opens it, and what its close must lead to: what the window's own Back, Cancel or No does, so a window of the
// program is shown again, or, while a job that cannot be cancelled runs, a refused close.

#include "app/Browse.h"
#include "app/LanDisk.h"
#include "app/QMDevDlg.h"
#include "app/ScheduleMsg.h"
#include "app/eulaForm.h"
#include "app/stillMsgForm.h"
#include "bookmarks/ZLbookmark.h"
#include "cloud/CloudWindows.h"
#include "cloud/DropboxProgress.h"
#include "cloud/GoogleDriveParsingProgress.h"
#include "cloud/GoogleDriveProgress.h"
#include "core/DeviceList.h"
#include "devices/SetPCLock.h"
#include "devices/lockPasswordDialog.h"
#include "devices/lockSettingForm.h"
#include "encryption/EncryptKeyDialog.h"
#include "encryption/EncryptionForms.h"
#include "encryption/ExtractZipProgress.h"
#include "engine/BackupThread.h"
#include "engine/PasswordDigest.h"
#include "platform/Registry.h"
#include "tasks/PwdDlg.h"
#include "tests/encryption/CryptoTestSupport.h"
#include "tests/support/FakeSystem.h"
#include "tests/windows/WindowTour.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTreeWidget>
#include <QtTest>
#include <functional>

namespace qk::test {

// What a close leads to. `back` is the window that must show afterwards: the closed window itself when it stays,
// none when only `ran` tells what the way out did.
struct Closing {
    Closing() = default;
    Closing(QWidget* closed, QWidget* shown, std::function<bool()> done = {})
        : window(closed), back(shown), ran(std::move(done)) {}
    QPointer<QWidget> window;
    QPointer<QWidget> back;
    std::function<bool()> ran = {};
};

struct CloseStop {
    const char* name;
    std::function<Closing(TMainMenuForm* main, TempHome& home)> open;
};

inline bool flag(const std::shared_ptr<bool>& set) {
    return *set;
}

// The encrypt window in the main window's place, hidden behind the window it made for a job.
inline TencryptForm* encryptWindowBehind() {
    Forms::open(FormEncrypt, MainMenuForm);
    encryptForm->hide();
    return encryptForm;
}

inline TdecryptoForm* decryptWindowBehind() {
    Forms::open(FormDecrypt, MainMenuForm);
    decryptoForm->hide();
    return decryptoForm;
}

inline Closing cryptoProgress(CryptoProgressForm* progress, QWidget* window, bool running) {
    progress->SetFinished(!running);
    progress->move(window->pos());
    progress->show();
    return {progress, window};
}

// The decrypt window over a listed archive with a ticked row, its Decrypt pressed: the password dialog asks.
inline Closing decryptPassword(TempHome& home) {
    const QString folder = home.path() + QStringLiteral("/src");
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    const QString archive = home.path() + QStringLiteral("/a.enc");
    if (!make7z(archive, folder, {QStringLiteral("a.txt")}, ArchivePasswordDigest(QStringLiteral("abc123"))))
        return {};
    Forms::open(FormDecrypt, MainMenuForm);
    decryptoForm->OpenArchive(archive);
    if (!QTest::qWaitFor([] { return !decryptoForm->Listing(); }, 30000))
        return {};
    auto* rows = decryptoForm->findChild<QTreeWidget*>(QStringLiteral("FileListView_Decrypt"));
    rows->topLevelItem(0)->setCheckState(0, Qt::Checked);
    decryptoForm->decryptBtnClick();
    return {decryptPasswordDlg, decryptoForm};
}

// A cloud window in the chooser's place, as a tile opens it once its sign-in is under way.
template <typename CloudWindow> inline CloudWindow* cloudWindow(TMainMenuForm* main) {
    Forms::open(FormCloud, main);
    auto* window = new CloudWindow(SyncFunctionForm);
    window->move(SyncFunctionForm->pos());
    window->show();
    SyncFunctionForm->hide();
    return window;
}

// A cloud window's download progress, its run going or ended. The dialog stays either way: a cancelled run closes it
// once the run has ended, an ended one with its window.
template <typename CloudWindow, typename Progress> inline Closing downloadProgress(TMainMenuForm* main, bool running) {
    QWidget* window = cloudWindow<CloudWindow>(main);
    auto cancelled = std::make_shared<bool>(false);
    auto* progress = new Progress(window, nullptr, [cancelled] { *cancelled = true; }, {});
    if (!running)
        progress->runFinished();
    progress->show();
    if (!running)
        return {progress, progress};
    return {progress, progress, [cancelled] { return flag(cancelled); }};
}

// A machine with `count` USB sticks plugged, listed as the drive pickers list them.
inline void plugSticks(TempHome& home, int count) {
    FakeSystem machine(home.path() + QStringLiteral("/machine"));
    machine.addRootDisk();
    for (int i = 0; i < count; ++i) {
        const QString stick = home.path() + QStringLiteral("/stick%1").arg(i);
        QDir().mkpath(stick);
        machine.addUsbVolume(QStringLiteral("sd%1").arg(QChar(u'b' + i)), stick, QStringLiteral("vfat"),
                             QStringLiteral("STICK%1").arg(i));
    }
    machine.use();
    DeviceList::BuildDeviceList();
}

inline bool pcLockStored() {
    Registry reg;
    return reg.openKeyReadOnly(ProductKey) && reg.valueExists(QStringLiteral("PCLock")) &&
           reg.readBool(QStringLiteral("PCLock"));
}

// The drive-lock window in the main window's place, as its tile opens it.
inline TlockMainForm* driveLockWindow(TMainMenuForm* main) {
    auto* lock = new TlockMainForm;
    lock->move(main->pos());
    lock->show();
    main->hide();
    return lock;
}

inline QList<CloseStop> closeStops() {
    return {
        {"settings",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->managementLblClick();
             return {BrowseForm, main};
         }},
        {"task-list",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->BackupLblClick();
             return {BackupForm, main};
         }},
        {"wizard",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->BackupLblClick();
             BackupForm->newBtn_newClick();
             return {WizardForm, BackupForm};
         }},
        {"restore-wizard",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->RestoreLblClick();
             auto* wizard = new TrestoreWizardForm(kLongTaskName);
             wizard->move(BackupForm->pos());
             wizard->show();
             BackupForm->hide();
             return {wizard, BackupForm};
         }},
        {"sync",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->SyncFileLblClick();
             return {SyncFileForm, main};
         }},
        {"bookmarks",
         [](TMainMenuForm* main, TempHome& home) -> Closing {
             // A machine whose one USB stick is the bookmark drive.
             plugSticks(home, 1);
             main->BookmarkLblClick();
             return {ZLBookmarkForm, main};
         }},
        {"bookmark-drive-picker",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             DeviceList::setPickerMode(DeviceList::PickBookmarkDrive);
             new TQMDevListForm(main, main->pos() + kPickerOffset);
             main->hide();
             return {QMDevListForm, main};
         }},
        {"pc-lock-drive-picker",
         [](TMainMenuForm* main, TempHome& home) -> Closing {
             // Two sticks and no key drive: ticking the PC lock asks for one, and a close leaves the lock off.
             plugSticks(home, 2);
             main->managementLblClick();
             QPointer<QCheckBox> pcLock = BrowseForm->findChild<QCheckBox*>(QStringLiteral("PCLockCheckBox"));
             pcLock->click();
             return {QMDevListForm, BrowseForm, [pcLock] { return pcLock && !pcLock->isChecked() && !pcLockStored(); }};
         }},
        {"encrypt",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->cryptoLblClick();
             return {encryptForm, main};
         }},
        {"encrypt-password",
         [](TMainMenuForm*, TempHome&) -> Closing {
             TencryptForm* window = encryptWindowBehind();
             window->SetControlsEnabled(false);
             auto* dialog = new TencryptPasswordForm;
             dialog->move(window->pos() + QPoint(186, 117));
             dialog->show();
             auto* encrypt = window->findChild<QLabel*>(QStringLiteral("encryptBtn"));
             return {dialog, window, [encrypt] { return encrypt->isEnabled(); }};
         }},
        {"encrypt-progress-running",
         [](TMainMenuForm*, TempHome&) {
             TencryptForm* window = encryptWindowBehind();
             return cryptoProgress(EncryptProgressForm ? EncryptProgressForm.data() : new TEncryptProgressForm, window,
                                   true);
         }},
        {"encrypt-progress-ended",
         [](TMainMenuForm*, TempHome&) {
             TencryptForm* window = encryptWindowBehind();
             return cryptoProgress(EncryptProgressForm ? EncryptProgressForm.data() : new TEncryptProgressForm, window,
                                   false);
         }},
        {"decrypt",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->decryptLblClick();
             return {decryptoForm, main};
         }},
        {"decrypt-password", [](TMainMenuForm*, TempHome& home) { return decryptPassword(home); }},
        {"decrypt-progress-running",
         [](TMainMenuForm*, TempHome&) {
             return cryptoProgress(new TDecryptProgressForm, decryptWindowBehind(), true);
         }},
        {"decrypt-progress-ended",
         [](TMainMenuForm*, TempHome&) {
             return cryptoProgress(new TDecryptProgressForm, decryptWindowBehind(), false);
         }},
        {"extracting",
         [](TMainMenuForm*, TempHome&) -> Closing {
             Forms::open(FormDecrypt, MainMenuForm);
             auto* extracting = new TExtractZipProgress(decryptoForm);
             extracting->show();
             return {extracting, extracting};
         }},
        {"cloud-chooser",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             Forms::open(FormCloud, main);
             return {SyncFunctionForm, main};
         }},
        {"dropbox",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             return {cloudWindow<TDropBoxFunctionForm>(main), main};
         }},
        {"googledrive",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             return {cloudWindow<TGoogleDriveFunctionForm>(main), main};
         }},
        {"dropbox-progress-running",
         [](TMainMenuForm* main, TempHome&) {
             return downloadProgress<TDropBoxFunctionForm, TDropboxProgressForm>(main, true);
         }},
        {"dropbox-progress-ended",
         [](TMainMenuForm* main, TempHome&) {
             return downloadProgress<TDropBoxFunctionForm, TDropboxProgressForm>(main, false);
         }},
        {"googledrive-progress-running",
         [](TMainMenuForm* main, TempHome&) {
             return downloadProgress<TGoogleDriveFunctionForm, TGoogleDriveProgressForm>(main, true);
         }},
        {"googledrive-progress-ended",
         [](TMainMenuForm* main, TempHome&) {
             return downloadProgress<TGoogleDriveFunctionForm, TGoogleDriveProgressForm>(main, false);
         }},
        {"googledrive-loading",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             QWidget* window = cloudWindow<TGoogleDriveFunctionForm>(main);
             auto cancelled = std::make_shared<bool>(false);
             auto* loading = new TGoogleDriveParsingProgressForm(window, [cancelled] { *cancelled = true; });
             loading->show();
             return {loading, window, [cancelled] { return flag(cancelled); }};
         }},
        {"drive-lock",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             return {driveLockWindow(main), main};
         }},
        {"drive-lock-password",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             TlockMainForm* lock = driveLockWindow(main);
             lock->lockImageClick();
             return {lockPasswordForm, lock};
         }},
        {"drive-lock-setting",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             TlockMainForm* lock = driveLockWindow(main);
             auto* setting = new TlockSetting;
             setting->show();
             lock->hide();
             return {setting, lock};
         }},
        {"pc-lock-set",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             main->LockOnKeyDriveRemoval();
             return {SetPCLockForm, main};
         }},
        {"network-drive-search",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             auto* search = new TLanDisk;
             search->show();
             return {search, main};
         }},
        {"schedule-notice",
         [](TMainMenuForm*, TempHome&) -> Closing {
             auto* notice = ScheduleMsgForm ? ScheduleMsgForm.data() : new TScheduleMsgForm;
             notice->SetMessage(QStringLiteral("Backing up Letters"));
             notice->show();
             return {notice, nullptr, [] { return ScheduleMsgClosed.load(); }};
         }},
        {"wait-box",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             // Settings waits for the version service behind the box.
             main->managementLblClick();
             ShowWaitMessage(QStringLiteral("Checking"), BrowseForm);
             BrowseForm->setEnabled(false);
             return {StillMessageForm, StillMessageForm};
         }},
        {"wait-box-while-counting",
         [](TMainMenuForm*, TempHome&) -> Closing {
             appContext().RunningSizeCalculations = 1;
             ShowWaitMessage(QStringLiteral("Counting"));
             return {StillMessageForm, StillMessageForm};
         }},
        {"agreement",
         [](TMainMenuForm* main, TempHome&) -> Closing {
             auto* agreement = new TeulaDlg(main);
             agreement->show();
             return {agreement, nullptr, [] { return appContext().Terminating.load(); }};
         }},
    };
}

// One row's world: the tour's scene with the main window shown and no network-drive offer between a tile and its
// window; every window the row left goes with it.
class CloseScene {
public:
    CloseScene() {
        scene.main->show();
        appContext().LanDiskOffered = true;
    }
    ~CloseScene() {
        appContext().RunningSizeCalculations = 0;
        FakeSystem::useRealSystem();
        DeviceList::reset();
        QList<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != scene.main)
                windows.append(window);
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        appContext().Terminating = false;
        appContext().LanDiskOffered = false;
    }
    TourScene scene;
};

inline void registerCloseOpeners() {
    registerCloudWindows();
    RegisterEncryptionForms();
}

inline void addCloseRows() {
    QTest::addColumn<int>("stop");
    const QList<CloseStop> stops = closeStops();
    for (int s = 0; s < stops.size(); ++s)
        QTest::addRow("%s", stops[s].name) << s;
}

// Opens the row's window, has `closeByWindowManager` close it and returns once that close has been answered, and
// checks what the close led to.
inline void checkClose(CloseScene& world, int stop, const std::function<void(QWidget*)>& closeByWindowManager) {
    const Closing closing = closeStops()[stop].open(world.scene.main, world.scene.home);
    QVERIFY(closing.window);
    QVERIFY(closing.window->isVisible());
    const int boxes = world.scene.dialogs.texts().size();
    const bool stays = closing.back == closing.window;
    const bool comesBack = closing.back;
    closeByWindowManager(closing.window);
    if (QTest::currentTestFailed())
        return;
    // The way out runs once the close has been answered.
    QCoreApplication::processEvents();
    if (closing.ran)
        QTRY_VERIFY(closing.ran());
    if (stays) {
        QVERIFY(closing.window);
        QVERIFY(closing.window->isVisible());
    } else {
        if (comesBack) {
            QVERIFY(closing.back);
            QTRY_VERIFY(closing.back->isVisible());
            QVERIFY(!closing.back->isMinimized());
        }
        QTRY_VERIFY(!closing.window || !closing.window->isVisible());
    }
    // The way out asks nothing on the way.
    QCOMPARE(world.scene.dialogs.texts().size(), boxes);
}

} // namespace qk::test
