// The schedule notice window and the silent run it shows: its size and place, the progress text, a task started
// by the minute timer through the clock seam, closing the notice during a run (cancel) and after it (fade-out ends).

#include "app/BackupProgressForm.h"
#include "app/BackupRunView.h"
#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "app/skin/SkinStyle.h"
#include "app/stillMsgForm.h"
#include "engine/DestinationSpace.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/RegistryFile.h"

#include <QGuiApplication>
#include <QScreen>
#include <atomic>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

// Writes the settings the main window is to find, so startScheduledRun calls it before it makes
// the TMainMenuForm.
void startMainWindowSettings() {
    seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
    Registry reg;
    reg.openKey(QStringLiteral("Software\\Quillmere Kavra"), true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
}

int screenRight() {
    return QGuiApplication::primaryScreen()->geometry().width();
}

} // namespace

// Each test gets a new fixture from init, while the notice window is made once and lives on
// between tests. The clock is moved by hand: a constant source makes time stand still, so a run's
// folder and history names can be checked to the second.
class TestScheduleMsg : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    // A member and not a local of the test, so that cleanup can release the run even when a failed
    // check has left the test early.
    SpaceCheckHold m_hold;

    // Seeds a daily task due at ten and the given minute. The day in ScheduleTime lies a year
    // before the test clock and only the time of day has to match: minute 30 is due on 2 March
    // 2015 at 10:30. The schedule is set after seedTask, hence the further save.
    JOBNODE seedDaily(const QString& name, int minute, double id) {
        JOBNODE* seeded = f->seedTask(name, {f->sourceRoot()}, id);
        seeded->ScheduleType = ScheduleDaily;
        seeded->ScheduleTime = EncodeDateTime(2014, 1, 1, 10, minute, 0);
        SaveCurrentJob(*seeded);
        JOBNODE task;
        CopyJob(task, *seeded);
        return task;
    }

    // Call it before the run starts, or the run may be past its space check already. The run then
    // waits there until m_hold is released.
    void holdTheRunAtItsSpaceCheck() { m_hold.hold(); }

    // A daily task at 10:30, started by the main window's timer at 10:30:00.
    JOBNODE startScheduledRun() {
        writeFile(f->sourceRoot() + "/a.txt", "alpha");
        const JOBNODE task = seedDaily("Nightly", 30, 45276.4381249769);
        startMainWindowSettings();
        auto* main = new TMainMenuForm;
        main->show();
        // One second early: this tick must start nothing, which shows that the next one starts the
        // task because of the time alone.
        Clock::setSource([] { return EncodeDateTime(2015, 3, 2, 10, 29, 59); });
        main->TimerTimer();
        // QVERIFY returns without a value, which this function may not do, so it stands in a
        // lambda. A failure is recorded but does not stop the function.
        [&] { QVERIFY(!BackupProgressForm); }();
        Clock::setSource([] { return EncodeDateTime(2015, 3, 2, 10, 30, 0); });
        main->TimerTimer();
        return task;
    }

private slots:
    // The program's own look, as the real start sets it before any window is made.
    void initTestCase() { skin::applyApplicationStyle(*qApp); }
    void init() {
        f = std::make_unique<BackupFixture>();
        WordingStruct texts;
        // Each text becomes its own number, so a test that expects "158" checks that Wording[158]
        // was used, whatever the language.
        for (int i = 0; i < kWordingCount; ++i)
            texts.texts[size_t(i)] = QString::number(i);
        Wording.replace(texts);
        if (!ScheduleMsgForm)
            new TScheduleMsgForm;
    }
    // The hold goes first: a run still held could not end, and the wait for its thread would time
    // out. The fixture goes last, once no run can be using its folders.
    void cleanup() {
        m_hold.release();
        if (BackupProgressForm)
            BackupProgressForm->close();
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
        QTRY_VERIFY(!BackupProgressForm);
        ScheduleMsgForm->hide();
        delete MainMenuForm.data();
        delete StillMessageForm.data();
        DestinationSpace::setProbe({});
        f.reset();
    }

    void theNoticeSitsBottomRightAndWidensToItsText() {
        TScheduleMsgForm* msg = ScheduleMsgForm;
        // The notice is 90 high and ends 55 above the bottom of the screen: on a screen 1080 high
        // its top is at 935.
        const int top = QGuiApplication::primaryScreen()->geometry().height() - 90 - 55;
        msg->SetMessage("243");
        QCOMPARE(msg->size(), QSize(160, 90));
        QCOMPARE(msg->x() + msg->width(), screenRight());
        QCOMPARE(msg->y(), top);
        const QLabel* label = msg->findChild<QLabel*>("MsgLbl");
        QCOMPARE(label->x(), (160 - label->width()) / 2);
        // Sixty wide letters do not fit in 160, so the notice grows to the label's width plus 20.
        // Its right edge stays at the screen's edge, so it grows to the left, and the close image
        // keeps its place 20 from that edge.
        msg->SetMessage(QString(60, QLatin1Char('W')));
        QCOMPARE(msg->width(), label->width() + 20);
        QVERIFY(msg->width() > 160);
        QCOMPARE(msg->x() + msg->width(), screenRight());
        QCOMPARE(msg->y(), top);
        QCOMPARE(msg->findChild<QLabel*>("ExitMouseEnterImg")->x(), msg->width() - 20);
    }

    // The text stands out from the skin behind it: a fair share of the label's pixels is far lighter than the
    // background, as the house's light text on the dark skin is.
    void theNoticeTextIsReadable() {
        TScheduleMsgForm* msg = ScheduleMsgForm;
        msg->SetMessage(QStringLiteral("Backup in progress"));
        const QLabel* label = msg->findChild<QLabel*>("MsgLbl");
        const QImage shot = msg->grab().toImage();
        const int backgroundLightness = skin::palette().background.lightness();
        int light = 0;
        // Cut to the picture, so that no pixel outside it is read. QRect's bottom and right belong
        // to the area, hence the <= in both loops.
        const QRect area = label->geometry() & shot.rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (shot.pixelColor(x, y).lightness() > backgroundLightness + 100)
                    ++light;
        QVERIFY2(light > 50, qPrintable(QString::number(light)));
    }

    // The second argument chooses the text: 1 gives Wording[243], 2 gives Wording[235], or "Sync "
    // when the third is true. The last part sends a percentage through a silent view and waits for
    // it to reach the notice.
    void silentProgressTexts() {
        QCOMPARE(BackupRunView::silentProgressText(42, 1, false), QStringLiteral("243: ( 42% )"));
        QCOMPARE(BackupRunView::silentProgressText(7, 2, false), QStringLiteral("235: ( 7% )"));
        QCOMPARE(BackupRunView::silentProgressText(7, 2, true), QStringLiteral("Sync : ( 7% )"));
        auto view = std::make_shared<BackupRunView>(true, 1, false);
        view->showPercent(42);
        QTRY_COMPARE(ScheduleMsgForm->message(), QStringLiteral("243: ( 42% )"));
    }

    void aScheduledTaskRunsSilentlyAndItsNoticeFades() {
        const JOBNODE task = startScheduledRun();
        QVERIFY(BackupProgressForm);
        QVERIFY(!BackupProgressForm->isVisible());
        QCOMPARE(ScheduleMsgForm->alpha(), 170);
        QVERIFY(ScheduleMsgForm->windowFlags() & Qt::WindowStaysOnTopHint);
        QTRY_VERIFY_WITH_TIMEOUT(eventLogHas("Nightly", "158"), 30000);
        QTRY_COMPARE(ScheduleMsgForm->message(), QStringLiteral("158"));
        QVERIFY(ScheduleMsgForm->isVisible());
        QVERIFY(!BackupProgressForm->isVisible());
        // The window the user has on the screen stays there.
        QVERIFY(MainMenuForm->isVisible());
        // The run's folder is named after the clock, which still stands at 10:30:00.
        const QString copy = PlainRunItemPath(f->destination() + "/Nightly/2015-03-02_10-30-00", f->sourceRoot());
        QCOMPARE(readFile(copy + "/a.txt"), QByteArray("alpha"));
        QVERIFY(QFileInfo::exists(HistoryFilePath(task.Id, EncodeDateTime(2015, 3, 2, 10, 30, 0), false, false)));
        // Silent runs ask nothing.
        QVERIFY(f->dialogs.texts().isEmpty() || f->dialogs.texts() == QStringList({"240"}));
        // The notice began at 170, so a value below 166 shows that the fade is under way and the
        // click below lands in the middle of it.
        QTRY_VERIFY(ScheduleMsgForm->alpha() < 166);
        // Closing the notice after the run only ends the fade-out, with both windows.
        QTest::mouseClick(ScheduleMsgForm->findChild<QLabel*>("ExitMouseEnterImg"), Qt::LeftButton);
        QTRY_VERIFY(!BackupProgressForm);
        QVERIFY(!ScheduleMsgForm->isVisible());
        QVERIFY(appContext().RunSlotFree);
        QVERIFY(MainMenuForm->isVisible());
    }

    void closingTheNoticeDuringARunCancelsIt() {
        holdTheRunAtItsSpaceCheck();
        startScheduledRun();
        QTRY_VERIFY(RunningBackupThread && RunningBackupThread->Started());
        QTRY_VERIFY(ScheduleMsgForm->isVisible());
        QTest::mouseClick(ScheduleMsgForm->findChild<QLabel*>("ExitMouseEnterImg"), Qt::LeftButton);
        // Checked while the run is still held: the click has to be noted before the run goes on,
        // so that the run finds it after its space check.
        QVERIFY(ScheduleMsgClosed);
        m_hold.release();
        QTRY_VERIFY(RunningBackupThread == nullptr);
        QVERIFY(eventLogHas("Nightly", "160"));
        QCOMPARE(ScheduleMsgForm->message(), QStringLiteral("159"));
        // The run was cancelled before it began: it made nothing on the destination.
        QVERIFY(QDir(f->destination()).isEmpty());
    }

    void aTaskDueDuringARunWaitsAndRunsInTheSameThread() {
        // Seeded before the main window is made, and not due at 10:30, so the first tick starts
        // only "Nightly".
        const JOBNODE late = seedDaily("Late", 31, 1000.5);
        holdTheRunAtItsSpaceCheck();
        const JOBNODE first = startScheduledRun();
        QTRY_VERIFY(RunningBackupThread && RunningBackupThread->Started());
        // Kept to compare after the second tick: the same pointer means that the late task was
        // queued and no second thread took over.
        backupThread* running = RunningBackupThread;
        Clock::setSource([] { return EncodeDateTime(2015, 3, 2, 10, 31, 0); });
        MainMenuForm->TimerTimer();
        QCOMPARE(appContext().RunQueue.size(), size_t(1));
        QCOMPARE(RunningBackupThread, running);
        m_hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
        // The thread ends only after it has taken the queued task too, so one wait covers both
        // runs.
        QVERIFY(appContext().RunQueue.empty());
        // The held run started once the clock stood at 10:31.
        QVERIFY(QFileInfo::exists(HistoryFilePath(first.Id, EncodeDateTime(2015, 3, 2, 10, 31, 0), false, false)));
        QVERIFY(QFileInfo::exists(HistoryFilePath(late.Id, EncodeDateTime(2015, 3, 2, 10, 31, 0), false, false)));
    }
};

QTEST_MAIN(TestScheduleMsg)
#include "TestScheduleMsg.moc"
