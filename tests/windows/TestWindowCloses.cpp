// Every window closed as the window manager closes it (Alt+F4, the taskbar's Close: a close event from the
// platform): it does what the window's own Back, Cancel or No does, so a window of the program is shown again;
// while a job that cannot be cancelled runs, the close is refused and the window stays.

#include "app/LanDisk.h"
#include "app/QMDevDlg.h"
#include "app/ScheduleMsg.h"
#include "app/eulaForm.h"
#include "app/stillMsgForm.h"
#include "bookmarks/ZLbookmark.h"
#include "cloud/CloudWindows.h"
#include "cloud/DropboxProgress.h"
#include "cloud/GoogleDriveParsingProgress.h"
#include "core/DeviceList.h"
#include "encryption/EncryptKeyDialog.h"
#include "encryption/EncryptionForms.h"
#include "encryption/ExtractZipProgress.h"
#include "engine/BackupThread.h"
#include "engine/PasswordDigest.h"
#include "tasks/PwdDlg.h"
#include "tests/encryption/CryptoTestSupport.h"
#include "tests/support/FakeSystem.h"
#include "tests/windows/WindowTour.h"

#include <QLabel>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>
#include <QtTest>

using namespace qk;

namespace {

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
    std::function<Closing(TMainMenuForm* main, test::TempHome& home)> open;
};

bool flag(const std::shared_ptr<bool>& set) {
    return *set;
}

// The encrypt window in the main window's place, hidden behind the window it made for a job.
TencryptForm* encryptWindowBehind() {
    Forms::open(FormEncrypt, MainMenuForm);
    encryptForm->hide();
    return encryptForm;
}

TdecryptoForm* decryptWindowBehind() {
    Forms::open(FormDecrypt, MainMenuForm);
    decryptoForm->hide();
    return decryptoForm;
}

Closing cryptoProgress(CryptoProgressForm* progress, QWidget* window, bool running) {
    progress->SetFinished(!running);
    progress->move(window->pos());
    progress->show();
    return {progress, window};
}

// The decrypt window over a listed archive with a ticked row, its Decrypt pressed: the password dialog asks.
Closing decryptPassword(test::TempHome& home) {
    const QString folder = home.path() + QStringLiteral("/src");
    test::writeFile(folder + QStringLiteral("/a.txt"), "a");
    const QString archive = home.path() + QStringLiteral("/a.enc");
    if (!test::make7z(archive, folder, {QStringLiteral("a.txt")}, ArchivePasswordDigest(QStringLiteral("abc123"))))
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
template <typename CloudWindow> CloudWindow* cloudWindow(TMainMenuForm* main) {
    Forms::open(FormCloud, main);
    auto* window = new CloudWindow(SyncFunctionForm);
    window->move(SyncFunctionForm->pos());
    window->show();
    SyncFunctionForm->hide();
    return window;
}

QList<CloseStop> closeStops() {
    return {
        {"settings",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->managementLblClick();
             return {BrowseForm, main};
         }},
        {"task-list",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->BackupLblClick();
             return {BackupForm, main};
         }},
        {"wizard",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->BackupLblClick();
             BackupForm->newBtn_newClick();
             return {WizardForm, BackupForm};
         }},
        {"restore-wizard",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->RestoreLblClick();
             auto* wizard = new TrestoreWizardForm(test::kLongTaskName);
             wizard->move(BackupForm->pos());
             wizard->show();
             BackupForm->hide();
             return {wizard, BackupForm};
         }},
        {"sync",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->SyncFileLblClick();
             return {SyncFileForm, main};
         }},
        {"bookmarks",
         [](TMainMenuForm* main, test::TempHome& home) -> Closing {
             // A machine whose one USB stick is the bookmark drive.
             const QString stick = home.path() + QStringLiteral("/stick");
             QDir().mkpath(stick);
             test::FakeSystem machine(home.path() + QStringLiteral("/machine"));
             machine.addRootDisk();
             machine.addUsbVolume(QStringLiteral("sdb"), stick, QStringLiteral("vfat"), QStringLiteral("STICK"));
             machine.use();
             DeviceList::setBookmarkDrive(stick);
             main->BookmarkLblClick();
             return {ZLBookmarkForm, main};
         }},
        {"bookmark-drive-picker",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             DeviceList::setPickerMode(DeviceList::PickBookmarkDrive);
             new TQMDevListForm(main->pos() + kPickerOffset);
             main->hide();
             return {QMDevListForm, main};
         }},
        {"encrypt",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->cryptoLblClick();
             return {encryptForm, main};
         }},
        {"encrypt-password",
         [](TMainMenuForm*, test::TempHome&) -> Closing {
             TencryptForm* window = encryptWindowBehind();
             window->SetControlsEnabled(false);
             auto* dialog = new TencryptPasswordForm;
             dialog->move(window->pos() + QPoint(186, 117));
             dialog->show();
             auto* encrypt = window->findChild<QLabel*>(QStringLiteral("encryptBtn"));
             return {dialog, window, [encrypt] { return encrypt->isEnabled(); }};
         }},
        {"encrypt-progress-running",
         [](TMainMenuForm*, test::TempHome&) {
             TencryptForm* window = encryptWindowBehind();
             return cryptoProgress(EncryptProgressForm ? EncryptProgressForm.data() : new TEncryptProgressForm, window,
                                   true);
         }},
        {"encrypt-progress-ended",
         [](TMainMenuForm*, test::TempHome&) {
             TencryptForm* window = encryptWindowBehind();
             return cryptoProgress(EncryptProgressForm ? EncryptProgressForm.data() : new TEncryptProgressForm, window,
                                   false);
         }},
        {"decrypt",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             main->decryptLblClick();
             return {decryptoForm, main};
         }},
        {"decrypt-password", [](TMainMenuForm*, test::TempHome& home) { return decryptPassword(home); }},
        {"decrypt-progress-running",
         [](TMainMenuForm*, test::TempHome&) {
             return cryptoProgress(new TDecryptProgressForm, decryptWindowBehind(), true);
         }},
        {"decrypt-progress-ended",
         [](TMainMenuForm*, test::TempHome&) {
             return cryptoProgress(new TDecryptProgressForm, decryptWindowBehind(), false);
         }},
        {"extracting",
         [](TMainMenuForm*, test::TempHome&) -> Closing {
             Forms::open(FormDecrypt, MainMenuForm);
             auto* extracting = new TExtractZipProgress;
             extracting->show();
             return {extracting, extracting};
         }},
        {"cloud-chooser",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             Forms::open(FormCloud, main);
             return {SyncFunctionForm, main};
         }},
        {"dropbox",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             return {cloudWindow<TDropBoxFunctionForm>(main), main};
         }},
        {"googledrive",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             return {cloudWindow<TGoogleDriveFunctionForm>(main), main};
         }},
        {"dropbox-progress-running",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             QWidget* window = cloudWindow<TDropBoxFunctionForm>(main);
             auto cancelled = std::make_shared<bool>(false);
             auto* progress = new TDropboxProgressForm(window, nullptr, [cancelled] { *cancelled = true; }, {});
             progress->show();
             // The dialog stays until the cancelled run has ended.
             return {progress, progress, [cancelled] { return flag(cancelled); }};
         }},
        {"dropbox-progress-ended",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             auto* progress = new TDropboxProgressForm(cloudWindow<TDropBoxFunctionForm>(main), nullptr, {}, {});
             progress->runFinished();
             progress->show();
             return {progress, progress};
         }},
        {"googledrive-loading",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             QWidget* window = cloudWindow<TGoogleDriveFunctionForm>(main);
             auto cancelled = std::make_shared<bool>(false);
             auto* loading = new TGoogleDriveParsingProgressForm(window, [cancelled] { *cancelled = true; });
             loading->show();
             return {loading, window, [cancelled] { return flag(cancelled); }};
         }},
        {"drive-lock",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             auto* lock = new TlockMainForm;
             lock->move(main->pos());
             lock->show();
             main->hide();
             return {lock, main};
         }},
        {"network-drive-search",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             auto* search = new TLanDisk;
             search->show();
             return {search, main};
         }},
        {"schedule-notice",
         [](TMainMenuForm*, test::TempHome&) -> Closing {
             auto* notice = ScheduleMsgForm ? ScheduleMsgForm.data() : new TScheduleMsgForm;
             notice->SetMessage(QStringLiteral("Backing up Letters"));
             notice->show();
             return {notice, nullptr, [] { return ScheduleMsgClosed.load(); }};
         }},
        {"wait-box-while-counting",
         [](TMainMenuForm*, test::TempHome&) -> Closing {
             appContext().RunningSizeCalculations = 1;
             ShowWaitMessage(QStringLiteral("Counting"));
             return {StillMessageForm, StillMessageForm};
         }},
        {"agreement",
         [](TMainMenuForm* main, test::TempHome&) -> Closing {
             auto* agreement = new TeulaDlg(main);
             agreement->show();
             return {agreement, nullptr, [] { return appContext().Terminating.load(); }};
         }},
    };
}

// The close the window manager sends, as the platform delivers it: a spontaneous close event to the window, which
// the widget then gets through its own close handling (not the program's own close()).
void closeByWindowManager(QWidget* window) {
    QCloseEvent event;
    QSpontaneKeyEvent::setSpontaneous(&event);
    // Sent past sendEvent, which would clear the mark.
    QCoreApplication::instance()->notify(window->windowHandle(), &event);
}

} // namespace

class TestWindowCloses : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TourScene> m_scene;

private slots:
    void initTestCase() {
        registerCloudWindows();
        RegisterEncryptionForms();
    }
    void init() {
        m_scene = std::make_unique<test::TourScene>();
        m_scene->main->show();
        // No network-drive offer stands between a tile and its window.
        appContext().LanDiskOffered = true;
    }
    void cleanup() {
        appContext().RunningSizeCalculations = 0;
        test::FakeSystem::useRealSystem();
        QList<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window != m_scene->main)
                windows.append(window);
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
        appContext().Terminating = false;
        m_scene.reset();
    }

    void closeDoesWhatTheWindowsWayOutDoes_data() {
        QTest::addColumn<int>("stop");
        const QList<CloseStop> stops = closeStops();
        for (int s = 0; s < stops.size(); ++s)
            QTest::addRow("%s", stops[s].name) << s;
    }
    void closeDoesWhatTheWindowsWayOutDoes() {
        QFETCH(int, stop);
        const Closing closing = closeStops()[stop].open(m_scene->main, m_scene->home);
        QVERIFY(closing.window);
        QVERIFY(closing.window->isVisible());
        const int boxes = m_scene->dialogs.texts().size();
        closeByWindowManager(closing.window);
        // The way out runs once the close has been answered.
        QCoreApplication::processEvents();
        if (closing.ran)
            QTRY_VERIFY(closing.ran());
        if (closing.back) {
            QTRY_VERIFY(closing.back->isVisible());
            QVERIFY(!closing.back->isMinimized());
        }
        if (closing.back != closing.window)
            QTRY_VERIFY(!closing.window || !closing.window->isVisible());
        // The way out asks nothing on the way.
        QCOMPARE(m_scene->dialogs.texts().size(), boxes);
    }
};

QTEST_MAIN(TestWindowCloses)
#include "TestWindowCloses.moc"
