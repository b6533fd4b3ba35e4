// Runs that the program starts on its own, three in a row of each kind (a task id through the main window's
// message path, the one-touch button, the schedule answered No or cancelled from its notice), on a desktop with a
// window manager (a private Xvfb with openbox), with and without a tray: after each run the window the user had on
// the screen is mapped again as it was, a program that sat in the tray stays there, and a program without a tray
// never leaves the screen without a window.

#include "app/Browse.h"
#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "core/Wording.h"
#include "platform/WindowMessages.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/DesktopTestMain.h"
#include "tests/support/ProgramProcess.h"

#include <QSystemTrayIcon>
#include <QWindow>
#include <atomic>
#include <thread>

#include <xcb/xcb.h>

using namespace qk;
using namespace qk::test;

namespace {

XDesktop g_desktop;
bool g_server = false;

enum Kind { ById, OneTouch, ScheduledNo, ScheduledCancel };
// What the user had on the screen when the runs began.
enum Start { Shown, InTheTray, Minimized, SettingsOpen, TrayGone };

// A tray for the program to find: the owner of the display's system-tray selection, as a panel's tray is. It takes
// no icon in; the program only needs to know that one is there.
class FakeTray {
public:
    FakeTray() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
        if (atom)
            xcb_set_selection_owner(m_connection, m_window, atom->atom, XCB_CURRENT_TIME);
        free(atom);
        xcb_flush(m_connection);
    }
    // The selection goes with the connection.
    ~FakeTray() { xcb_disconnect(m_connection); }
    FakeTray(const FakeTray&) = delete;
    FakeTray& operator=(const FakeTray&) = delete;

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

QLabel* labelOf(QWidget* window, const char* name) {
    return window->findChild<QLabel*>(QLatin1String(name));
}

bool exposed(QWidget* window) {
    return window && window->windowHandle() && window->windowHandle()->isExposed();
}

// Alt+F4 on the window, given the focus as the user gives it.
void closeWithAltF4(QWidget* window) {
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())}));
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")}));
}

} // namespace

class TestRunsGiveWindowsBack : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    std::unique_ptr<FakeTray> m_tray;
    SpaceCheckHold m_hold;
    double m_id = 0;

    TMainMenuForm* openMain(Start start) {
        acceptAgreementAndLanguage();
        auto* main = new TMainMenuForm;
        main->move(60, 40);
        main->show();
        main->activateWindow();
        [&] {
            QVERIFY(QTest::qWaitForWindowExposed(main));
            if (start == InTheTray || start == Minimized || start == TrayGone) {
                // The window's own minimize button: into the tray where there is one, else onto the taskbar.
                main->MinimizeMouseEnterImgClick();
                QTRY_VERIFY(!exposed(main));
            } else if (start == SettingsOpen) {
                main->managementLblClick();
                QVERIFY(BrowseForm);
                QVERIFY(QTest::qWaitForWindowExposed(BrowseForm));
            }
        }();
        return main;
    }

    // One run of the kind, to its end; the visible ones closed with Close after the run (round 0), with Alt+F4
    // after the run (round 1) and with Close while the run goes (round 2).
    void runOnce(TMainMenuForm* main, Kind kind, int round) {
        Clock::setSource([round] { return EncodeDateTime(2015, 3, 2 + round, 10, 30, 0); });
        const bool cancel = kind == ScheduledCancel || (kind != ScheduledNo && round == 2);
        if (cancel)
            m_hold.hold();
        if (kind == ById) {
            // From another thread, as from another program: the window answers on this one.
            std::atomic<bool> delivered = false;
            std::thread sender([&, handle = main->windowHandle()] {
                delivered = PostMessage(handle, WM_USER, 0, 0, JobIdText(m_id));
            });
            QTRY_VERIFY_WITH_TIMEOUT(delivered, 10000);
            sender.join();
        } else if (kind == OneTouch) {
            main->OnOneTouchButton();
        } else {
            main->TimerTimer();
        }
        QTRY_VERIFY(BackupProgressForm);
        QPointer<TBackupProgressForm> progress = BackupProgressForm;
        if (kind == ById || kind == OneTouch) {
            QVERIFY(QTest::qWaitForWindowExposed(progress));
            if (cancel) {
                QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread && RunningBackupThread->Started(), 20000);
                QTest::mouseClick(labelOf(progress, "BackupCancelBtn"), Qt::LeftButton);
                m_hold.release();
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(labelOf(progress, "BackupCancelBtn")->text() == Wording[92], 30000);
                // The user reads the run's end (its box and question) before closing the window.
                QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
                if (round == 0)
                    QTest::mouseClick(labelOf(progress, "BackupCancelBtn"), Qt::LeftButton);
                else
                    closeWithAltF4(progress);
            }
            QTRY_VERIFY(!progress);
            QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
        } else {
            QVERIFY(!progress->isVisible());
            if (cancel) {
                QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread && RunningBackupThread->Started(), 20000);
                QTRY_VERIFY(ScheduleMsgForm->isVisible());
                QTest::mouseClick(labelOf(ScheduleMsgForm, "ExitMouseEnterImg"), Qt::LeftButton);
                m_hold.release();
            }
            QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
            QCOMPARE(ScheduleMsgForm->message(), cancel ? Wording[159] : Wording[158]);
            // The end text has faded almost to its end.
            ScheduleMsgForm->setAlpha(12);
            QTRY_VERIFY(!progress);
            QVERIFY(!ScheduleMsgForm->isVisible());
        }
        // Each run was taken, none refused; the counts the recount found were not stored (No), so each run that
        // ends with its window asks again.
        QVERIFY(!f->dialogs.texts().contains(Wording[245]));
        QCOMPARE(f->dialogs.texts().contains(Wording[240]), kind == ScheduledNo || kind == ScheduledCancel || !cancel);
        f->dialogs.clear();
    }

private slots:
    void initTestCase() {
        if (!g_server)
            QSKIP(qPrintable(QStringLiteral("no X server with openbox and xdotool: ") + g_desktop.why()));
        // The program entry makes the notice once, before any run.
        new TScheduleMsgForm;
    }
    void init() {
        f = std::make_unique<BackupFixture>();
        writeFile(f->sourceRoot() + "/docs/a.txt", "alpha");
        writeFile(f->sourceRoot() + "/docs/b.txt", "beta");
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4038);
        task->ScheduleType = ScheduleDaily;
        task->ScheduleTime = EncodeDateTime(2014, 1, 1, 10, 30, 0);
        SaveCurrentJob(*task);
        m_id = task->Id;
        appContext().ExternalJobRun = false;
        appContext().RunSlotFree = true;
    }
    void cleanup() {
        m_hold.release();
        delete BrowseForm.data();
        closeRunWindows();
        ScheduleMsgForm->hide();
        appContext().OneTouchJobId = 0;
        m_tray.reset();
        QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        f.reset();
    }

    void everyRunGivesTheWindowBack_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tray");
        QTest::addColumn<int>("start");
        const std::pair<const char*, Kind> kinds[] = {{"by id", ById},
                                                      {"one-touch", OneTouch},
                                                      {"scheduled, answered No", ScheduledNo},
                                                      {"scheduled, cancelled from the notice", ScheduledCancel}};
        for (const auto& [name, kind] : kinds) {
            QTest::addRow("%s, no tray, shown", name) << int(kind) << false << int(Shown);
            QTest::addRow("%s, no tray, minimized", name) << int(kind) << false << int(Minimized);
            QTest::addRow("%s, tray, shown", name) << int(kind) << true << int(Shown);
            QTest::addRow("%s, tray, in the tray", name) << int(kind) << true << int(InTheTray);
        }
        // Nothing can bring the program back any more: the run's end does.
        QTest::addRow("by id, the tray gone") << int(ById) << true << int(TrayGone);
        QTest::addRow("scheduled, the tray gone") << int(ScheduledNo) << true << int(TrayGone);
        QTest::addRow("by id, Settings open") << int(ById) << false << int(SettingsOpen);
        QTest::addRow("one-touch, Settings open") << int(OneTouch) << false << int(SettingsOpen);
    }
    void everyRunGivesTheWindowBack() {
        QFETCH(int, kind);
        QFETCH(bool, tray);
        QFETCH(int, start);
        if (tray) {
            m_tray = std::make_unique<FakeTray>();
            QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        }
        TMainMenuForm* main = openMain(Start(start));
        if (QTest::currentTestFailed())
            return;
        // The panel that held the tray has gone while the program sat in it.
        if (start == TrayGone) {
            m_tray.reset();
            QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        }
        // The task the one-touch button runs (the start read the stored choice, none).
        appContext().OneTouchJobId = m_id;
        for (int round = 0; round < 3; ++round) {
            runOnce(main, Kind(kind), round);
            if (QTest::currentTestFailed())
                return;
            const bool visibleRun = kind == ById || kind == OneTouch;
            switch (Start(start)) {
            case Minimized:
                // A silent run leaves it on the taskbar.
                if (!visibleRun) {
                    QVERIFY2(main->isVisible(), qPrintable(QStringLiteral("after run %1").arg(round + 1)));
                    QVERIFY(main->isMinimized());
                    QTest::qWait(200);
                    QVERIFY(!exposed(main));
                    break;
                }
                // The run's window took its place: it comes back normal, as every window the program shows again.
                [[fallthrough]];
            case Shown:
            case TrayGone:
                QTRY_VERIFY2(exposed(main), qPrintable(QStringLiteral("after run %1").arg(round + 1)));
                QVERIFY(!main->isMinimized());
                QTRY_VERIFY(main->isActiveWindow());
                break;
            case InTheTray:
                QVERIFY2(!main->isVisible(), qPrintable(QStringLiteral("after run %1").arg(round + 1)));
                QTest::qWait(200);
                QVERIFY(!exposed(main));
                break;
            case SettingsOpen:
                QTRY_VERIFY2(exposed(BrowseForm), qPrintable(QStringLiteral("after run %1").arg(round + 1)));
                QVERIFY(!main->isVisible());
                break;
            }
        }
        // The runs that were not cancelled completed.
        const int completed = kind == ScheduledNo ? 3 : kind == ScheduledCancel ? 0 : 2;
        QCOMPARE(QDir(HistoryFolder(m_id)).entryList(QDir::Files).size(), completed);
    }
};

int main(int argc, char** argv) {
    return runOnDesktop<TestRunsGiveWindowsBack>(argc, argv, g_desktop, XDesktop::Manager::Openbox, g_server);
}

#include "TestRunsGiveWindowsBack.moc"
