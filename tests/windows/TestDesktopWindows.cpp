// The program's windows on a desktop with a window manager (a private Xvfb with openbox): a picker belongs to the
// window that asks, a window shown again comes back normal after a minimize undone from the taskbar, the title band
// drags, and the first text typed over the no-description text replaces it (also on a bare server).

#include "app/Browse.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/QMDevDlg.h"
#include "cloud/DropboxFunction.h"
#include "cloud/DropboxProgress.h"
#include "cloud/GoogleDrive.h"
#include "cloud/GoogleDriveParsingProgress.h"
#include "cloud/GoogleDriveProgress.h"
#include "core/AppContext.h"
#include "core/DeviceList.h"
#include "core/Wording.h"
#include "devices/lockForm.h"
#include "devices/lockPasswordDialog.h"
#include "devices/lockSettingForm.h"
#include "encryption/ExtractZipProgress.h"
#include "encryption/decryptForm.h"
#include "engine/Job.h"
#include "platform/Registry.h"
#include "tasks/BKForm.h"
#include "tasks/Wizard.h"
#include "tests/support/DesktopTestMain.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"
#include "tests/support/XView.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

using namespace qk;
using qk::test::xdotool;

namespace {

qk::test::XDesktop g_desktop;
bool g_server = false;
bool g_bare = false;

// One property of a window (or of the root window when id is 0), as numbers.
QList<quint32> windowProperty(quint32 id, const char* name) {
    return test::XView().property(id, name);
}

quint32 xid(QWidget* window) {
    return quint32(window->winId());
}

// The window manager's word on a window: 1 normal, 3 minimized, 0 not mapped.
quint32 mappedState(QWidget* window) {
    const QList<quint32> state = windowProperty(xid(window), "WM_STATE");
    return state.isEmpty() ? 0 : state.first();
}

// The place of a window in the window manager's stacking, bottom first; -1 when it is not listed.
qsizetype stackPlace(QWidget* window) {
    return windowProperty(0, "_NET_CLIENT_LIST_STACKING").indexOf(xid(window));
}

QStringList pointerAt(QWidget* widget, QPoint local) {
    const QPoint at = widget->mapToGlobal(local);
    return {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())};
}

QLabel* labelOf(QWidget* window, const char* name) {
    return window->findChild<QLabel*>(QLatin1String(name));
}

// Whether the pointer came onto a window.
struct PointerWatch : QObject {
    explicit PointerWatch(QWidget* window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        seen = seen || event->type() == QEvent::Enter;
        return false;
    }
    bool seen = false;
};

} // namespace

class TestDesktopWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!g_server)
            QSKIP(qPrintable(QStringLiteral("no private desktop: ") + g_desktop.why()));
        QVERIFY(test::loadLanguageTexts(QStringLiteral(QK_BIN_DIR "/Language"), QStringLiteral("English")));
    }
    void init() {
        m_home = std::make_unique<test::TempHome>();
        m_dialogs = std::make_unique<test::DialogRecorder>();
        m_fake = std::make_unique<test::FakeSystem>(m_home->path() + QStringLiteral("/machine"));
        QVERIFY(m_fake->addRootDisk());
        m_fake->use();
        DeviceList::reset();
        test::seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
        Registry reg;
        reg.openKey(ProductKey, true);
        reg.writeInteger(QStringLiteral("Language"), 0);
        reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
        reg.writeBool(QStringLiteral("PCLock"), false);
        appContext().ShuttingDown = false;
    }
    void cleanup() {
        for (const QPointer<QWidget>& window : std::exchange(m_owned, {}))
            delete window.data();
        delete QMDevListForm.data();
        delete BrowseForm.data();
        delete WizardForm.data();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (qobject_cast<TBackupForm*>(window))
                delete window;
        delete MainMenuForm.data();
        m_dialogs.reset();
        m_fake.reset();
        test::FakeSystem::useRealSystem();
        m_home.reset();
    }

    // Two drives and no key drive chosen: ticking the PC lock opens the picker over Settings, which waits for it; a
    // click on Settings leaves the picker in front.
    void theKeyDrivePickerBelongsToSettings() {
        if (g_bare)
            QSKIP("needs the window manager");
        for (int i = 0; i < 2; ++i)
            QVERIFY(m_fake->addUsbVolume(QStringLiteral("sd%1").arg(QChar(u'b' + i)),
                                         QStringLiteral("/media/s%1").arg(i), QStringLiteral("vfat")));
        TMainMenuForm* main = openMain();
        main->managementLblClick();
        QVERIFY(BrowseForm);
        QVERIFY(QTest::qWaitForWindowExposed(BrowseForm));
        BrowseForm->findChild<QCheckBox*>(QStringLiteral("PCLockCheckBox"))->click();
        QPointer<TQMDevListForm> picker = QMDevListForm;
        QVERIFY(picker);
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        QCOMPARE(picker->windowHandle()->transientParent(), BrowseForm->windowHandle());
        QCOMPARE(picker->windowModality(), Qt::WindowModal);
        QCOMPARE(windowProperty(xid(picker), "WM_TRANSIENT_FOR"), QList<quint32>{xid(BrowseForm)});

        // A click on Settings beside the picker, then the pointer onto the picker: once the picker sees the pointer,
        // the window manager has dealt with the click.
        PointerWatch entered(picker);
        QVERIFY(xdotool(pointerAt(BrowseForm, QPoint(60, 300)) << QStringLiteral("click") << QStringLiteral("1")));
        QVERIFY(xdotool(pointerAt(picker, QPoint(200, 20))));
        QTRY_VERIFY(entered.seen);
        QTRY_VERIFY(stackPlace(BrowseForm) >= 0);
        QVERIFY2(stackPlace(picker) > stackPlace(BrowseForm), "the picker went behind Settings");
        // Back on Settings does nothing while the picker asks.
        QLabel* back = labelOf(BrowseForm, "backBtn");
        QVERIFY(xdotool(pointerAt(back, back->rect().center()) << QStringLiteral("click") << QStringLiteral("1")));
        QVERIFY(xdotool(pointerAt(picker, QPoint(210, 20))));
        QTRY_VERIFY(stackPlace(picker) > stackPlace(BrowseForm));
        QVERIFY(BrowseForm && BrowseForm->isVisible());
        QVERIFY(picker && picker->isVisible());
    }

    // The main window minimized with its own button and brought back from the taskbar: every later return to it
    // maps it normal.
    void aWindowShownAgainComesBackNormal_data() {
        QTest::addColumn<bool>("fromSettings");
        QTest::addColumn<bool>("restored");
        QTest::newRow("restored, Back from the task list") << false << true;
        QTest::newRow("restored, Back from Settings") << true << true;
        // Left minimized, the window is hidden by the program (Settings opened from elsewhere) and shown again.
        QTest::newRow("minimized, Back from Settings") << true << false;
    }
    void aWindowShownAgainComesBackNormal() {
        if (g_bare)
            QSKIP("needs the window manager");
        QFETCH(bool, fromSettings);
        QFETCH(bool, restored);
        TMainMenuForm* main = openMain();
        // What the window's own minimize button does.
        QTRY_VERIFY(main->isActiveWindow());
        main->MinimizeMouseEnterImgClick();
        QTRY_COMPARE(mappedState(main), 3u);
        // The window manager unmaps the window after it marked it minimized: the program has seen the mark too.
        QTRY_VERIFY(!static_cast<QWidget*>(main)->windowHandle()->isExposed());
        if (restored) {
            QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(xid(main))}));
            QTRY_COMPARE(mappedState(main), 1u);
            QTRY_VERIFY(!main->isMinimized());
        }

        for (int round = 0; round < 2; ++round) {
            if (fromSettings) {
                main->managementLblClick();
                QVERIFY(BrowseForm);
                QVERIFY(QTest::qWaitForWindowExposed(BrowseForm));
                QTRY_COMPARE(mappedState(main), 0u);
                BrowseForm->backBtnClick();
            } else {
                main->BackupLblClick();
                auto* list = qobject_cast<TBackupForm*>(Forms::get(FormTaskList));
                QVERIFY(list);
                QVERIFY(QTest::qWaitForWindowExposed(list));
                QTRY_COMPARE(mappedState(main), 0u);
                list->backBtnClick();
            }
            QTRY_VERIFY(mappedState(main) != 0);
            QCOMPARE(mappedState(main), 1u);
            QTRY_VERIFY(QTest::qWaitForWindowExposed(main));
            QVERIFY(!main->isMinimized());
        }
    }

    // The launcher's request brings a main window that was minimized to the taskbar back, normal and in front.
    void theLaunchersRequestRestoresAMinimizedMainWindow() {
        if (g_bare)
            QSKIP("needs the window manager");
        TMainMenuForm* main = openMain();
        QTRY_VERIFY(main->isActiveWindow());
        main->MinimizeMouseEnterImgClick();
        QTRY_COMPARE(mappedState(main), 3u);
        QTRY_VERIFY(!static_cast<QWidget*>(main)->windowHandle()->isExposed());
        // The launcher as the user starts it, alone in a folder (it starts nothing there when it finds no program),
        // against this program's window, which answers it while the test waits.
        QTemporaryDir folder;
        const QString copy = folder.filePath(QStringLiteral("Kavralaunch"));
        QVERIFY(QFile::copy(QStringLiteral(QK_BIN_DIR "/Kavralaunch"), copy));
        QProcess launcher;
        launcher.start(copy);
        QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 10000);
        QCOMPARE(launcher.exitCode(), 0);
        QTRY_COMPARE(mappedState(main), 1u);
        QTRY_VERIFY(main->isActiveWindow());
        QVERIFY(!main->isMinimized());
    }

    // A progress window belongs to the window it reports for: it stays above that window and under that window's
    // own boxes, goes when that window is minimized, and stays behind another program's window; the window behind
    // takes the input it took before.
    void aProgressWindowBelongsToItsWindow_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("Dropbox download") << "dropbox";
        QTest::newRow("Google Drive download") << "googledrive";
        QTest::newRow("Google Drive listing") << "googledrive-loading";
        QTest::newRow("Extracting") << "extracting";
    }
    void aProgressWindowBelongsToItsWindow() {
        if (g_bare)
            QSKIP("needs the window manager");
        QFETCH(QString, kind);
        QWidget* owner = nullptr;
        QWidget* progress = nullptr;
        if (kind == QLatin1String("extracting")) {
            owner = new TdecryptoForm;
            owner->move(60, 40);
            owner->show();
            QVERIFY(QTest::qWaitForWindowExposed(owner));
            progress = new TExtractZipProgress(owner);
        } else {
            CloudFunctionForm* cloud = kind == QLatin1String("dropbox")
                                           ? static_cast<CloudFunctionForm*>(new TDropBoxFunctionForm(nullptr))
                                           : new TGoogleDriveFunctionForm(nullptr);
            owner = cloud;
            owner->move(60, 40);
            owner->show();
            QVERIFY(QTest::qWaitForWindowExposed(owner));
            if (kind == QLatin1String("googledrive-loading")) {
                progress = new TGoogleDriveParsingProgressForm(owner, {});
            } else {
                progress = kind == QLatin1String("dropbox") ? new TDropboxProgressForm(owner, nullptr, {}, {})
                                                            : new TGoogleDriveProgressForm(owner, nullptr, {}, {});
                // What a run leaves usable in its window.
                cloud->SetCloudWindowEnabled(false);
            }
        }
        m_owned << owner << progress;
        progress->show();
        QVERIFY(QTest::qWaitForWindowExposed(progress));
        QCOMPARE(windowProperty(xid(progress), "WM_TRANSIENT_FOR"), QList<quint32>{xid(owner)});
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(owner->isEnabled());

        // Another program's window over both; then the window behind the progress is clicked to the front.
        QWidget other;
        other.setGeometry(owner->geometry());
        other.show();
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(xid(&other))}));
        QTRY_VERIFY(stackPlace(&other) > stackPlace(progress));
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(xid(owner))}));
        QTRY_VERIFY(stackPlace(owner) > stackPlace(&other));
        QVERIFY2(stackPlace(progress) > stackPlace(owner), "the progress went behind its window");

        // A box of the window comes above its progress, as the program shows its boxes.
        QMessageBox box(QMessageBox::Critical, AppName, QStringLiteral("The download gave up."), QMessageBox::Ok,
                        owner);
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTRY_VERIFY(stackPlace(&box) >= 0);
        QVERIFY2(stackPlace(&box) > stackPlace(progress), "the progress covers the box");
        box.close();
        // The window manager has let the box go before the user turns to the window.
        QTRY_VERIFY(stackPlace(&box) < 0);

        // Minimized with its window.
        QVERIFY(xdotool({QStringLiteral("windowminimize"), QString::number(xid(owner))}));
        QTRY_COMPARE(mappedState(owner), 3u);
        QTRY_COMPARE(mappedState(progress), 3u);
    }

    // The drive-lock windows minimize when the window manager minimizes them, and stay so until the user brings them
    // back.
    void driveLockWindowsMinimize_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("lock window") << "lock";
        QTest::newRow("password window") << "password";
        QTest::newRow("password change window") << "setting";
    }
    void driveLockWindowsMinimize() {
        if (g_bare)
            QSKIP("needs the window manager");
        QFETCH(QString, kind);
        QWidget* window = kind == QLatin1String("lock")       ? static_cast<QWidget*>(new TlockMainForm)
                          : kind == QLatin1String("password") ? static_cast<QWidget*>(new TlockPasswordForm)
                                                              : new TlockSetting;
        m_owned << window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(xdotool({QStringLiteral("windowminimize"), QString::number(xid(window))}));
        QTRY_COMPARE(mappedState(window), 3u);
        QTRY_VERIFY(window->isMinimized());
        QTest::qWait(300);
        QCOMPARE(mappedState(window), 3u);
        QVERIFY(window->isMinimized());
        QVERIFY(xdotool({QStringLiteral("windowactivate"), QString::number(xid(window))}));
        QTRY_COMPARE(mappedState(window), 1u);
    }

    // A press on the title text and a drag move the window by the pointer's travel.
    void theTitleTextDragsTheWindow_data() {
        QTest::addColumn<bool>("settings");
        QTest::newRow("main window") << false;
        QTest::newRow("Settings") << true;
    }
    void theTitleTextDragsTheWindow() {
        if (g_bare)
            QSKIP("needs the window manager");
        QFETCH(bool, settings);
        TMainMenuForm* main = openMain();
        QWidget* window = main;
        if (settings) {
            main->managementLblClick();
            window = BrowseForm;
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
        QLabel* title = labelOf(window, "TitleLbl");
        QVERIFY(title);
        const QPoint start = window->pos();
        QVERIFY(xdotool(pointerAt(title, QPoint(40, title->height() / 2))
                        << QStringLiteral("mousedown") << QStringLiteral("1")));
        QVERIFY(xdotool(
            {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QStringLiteral("60"), QStringLiteral("40")}));
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE(window->pos(), start + QPoint(60, 40));
    }

    // New task: a name, Tab, and a description typed as a user types it.
    void aDescriptionTypedAfterTabIsTheUsersOwn() {
        CopyJob(EditedJob, JOBNODE());
        EditedJob.Prev = EditedJob.Next = nullptr;
        EditedJob.Id = 46000.5;
        EditedJob.CreatedTime = EditedJob.Id;
        EditedJob.Description = DefaultJobDescription;
        auto* wizard = new TWizardForm;
        wizard->LoadTask();
        wizard->move(100, 100);
        // Shown as New shows it, without asking for the keyboard: on a bare server the keys then reach it by the
        // pointer, without the window ever being told it is active.
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard));
        auto* name = wizard->findChild<QLineEdit*>(QStringLiteral("JobNameEdit"));
        auto* description = wizard->findChild<QPlainTextEdit*>(QStringLiteral("JobDescriptionMemo"));
        QCOMPARE(description->toPlainText(), Wording[122]);
        QVERIFY(!Wording[122].isEmpty());
        QTRY_COMPARE(wizard->focusWidget(), name);
        // On a bare server the keys go to the window under the pointer.
        QVERIFY(xdotool(pointerAt(wizard, QPoint(600, 300))));
        QVERIFY(xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Photos")}));
        QTRY_COMPARE(name->text(), QStringLiteral("Photos"));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
        QVERIFY(xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("line one")}));
        QTRY_VERIFY(description->toPlainText().contains(QStringLiteral("line one")));
        QCOMPARE(description->toPlainText(), QStringLiteral("line one"));
    }

private:
    TMainMenuForm* openMain() {
        auto* main = new TMainMenuForm;
        main->move(60, 40);
        main->show();
        main->activateWindow();
        if (!QTest::qWaitForWindowExposed(main))
            qWarning("the main window did not come up");
        return main;
    }

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<test::DialogRecorder> m_dialogs;
    std::unique_ptr<test::FakeSystem> m_fake;
    // Windows a case made on its own, progress windows last.
    QList<QPointer<QWidget>> m_owned;
};

int main(int argc, char** argv) {
    // The description is also tried on a bare server, where the keys reach the window without the window manager.
    g_bare = qEnvironmentVariable("QK_TEST_DESKTOP") == QLatin1String("bare");
    return qk::test::runOnDesktop<TestDesktopWindows>(
        argc, argv, g_desktop, g_bare ? qk::test::XDesktop::Manager::None : qk::test::XDesktop::Manager::Openbox,
        g_server);
}

#include "TestDesktopWindows.moc"
