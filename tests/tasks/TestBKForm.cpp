// The task list window offscreen with tasks in the real settings file: rows and details, the one-touch column
// and Space, painting that stores nothing, Delete, Backup Now with a real run, and the tiles that open it.

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/skin/ImageButton.h"
#include "app/stillMsgForm.h"
#include "engine/JobStore.h"
#include "platform/Autostart.h"
#include "tasks/BKForm.h"
#include "tasks/TaskShortcut.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/ProgramProcess.h"

#include <QListWidget>
#include <sqlite3.h>

using namespace qk;
using namespace qk::test;

namespace {

// The fractions are quarters, which a double holds exactly, so an id read back from the settings
// can be compared for plain equality. The ids rise from A to C.
const double kIdA = 45276.25;
const double kIdB = 45277.5;
const double kIdC = 45278.75;

// The settings file's change counter as another connection sees it: it moves whenever anyone writes.
class ChangeCounter {
public:
    // Opens its own read-only connection, because data_version moves only for commits made by
    // other connections. Readings compare only within one object, so a test takes both from the
    // same counter.
    ChangeCounter() {
        sqlite3_open_v2(Registry::databasePath().toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~ChangeCounter() { sqlite3_close(m_db); }
    qint64 value() const {
        sqlite3_stmt* stmt = nullptr;
        // The statement must be finalized before the destructor runs, since sqlite3_close refuses
        // a connection that still has open statements. A reading that gives no row is returned as
        // -1.
        sqlite3_prepare_v2(m_db, "PRAGMA data_version", -1, &stmt, nullptr);
        const qint64 version = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return version;
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

// Drives the task list window as a user would, with clicks and keys, and checks the result in the
// labels, in RowLook, in the stored settings and in the recorded dialogs. Each test seeds its
// tasks into the fixture, opens the window with openList and then reaches it through the global
// BackupForm. The fixture, the application context and that global are shared by the helpers, so
// init resets them and cleanup takes the windows down before the fixture.
class TestBKForm : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;

    // The mode is set before the window is built, and tasks are seeded before this call. The
    // caller need not keep the pointer: cleanup deletes the window through BackupForm.
    TBackupForm* openList(bool backupMode = true) {
        appContext().IsBackupMode = backupMode;
        auto* form = new TBackupForm;
        form->show();
        return form;
    }
    // The label is found by its object name and used without a null check, so a renamed label
    // crashes the test instead of failing a comparison.
    QString text(const char* name) const { return BackupForm->findChild<QLabel*>(QLatin1String(name))->text(); }
    // The skin buttons are found as QLabel too, so one lookup serves captions and buttons alike.
    QLabel* control(const char* name) const { return BackupForm->findChild<QLabel*>(QLatin1String(name)); }
    QListWidget* list() const { return BackupForm->jobList(); }
    void click(const char* button) { QTest::mouseClick(control(button), Qt::LeftButton); }
    // Clicks the middle of the space left of the name column. With NameColumnX at 100, x0 is (100
    // - 16) / 2 = 42, and adding 8, half of the 16-pixel box, gives 50.
    void pressCheckColumn(int row) {
        const QRect r = list()->visualItemRect(list()->item(row));
        const int x0 = (BackupForm->NameColumnX - 16) >> 1;
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(r.left() + x0 + 8, r.center().y()));
    }
    // Returns the fixture's node so that a test can change its fields; the tests do this before
    // the window opens and reads them.
    JOBNODE* seed(const QString& name, double id) {
        JOBNODE* node = f->seedTask(name, {f->sourceRoot()}, id);
        return node;
    }
    // The tasks go in out of name order, and one name is in lower case, so rows left in seeding
    // order or sorted by character code would be noticed.
    void seedThree() {
        seed("Cats", kIdC);
        seed("apples", kIdA);
        seed("Bees", kIdB);
    }
    // Sets the id both in memory and in the settings, because the window and the raw reads look at
    // different copies; 0.0 means no task is chosen. The two other flags are stored as false so
    // that the autostart checks are about the one-touch choice.
    void storeOneTouch(double id) {
        appContext().OneTouchJobId = id;
        Registry reg;
        reg.openKey(ProductKey, true);
        reg.writeFloat(QStringLiteral("oneTouchBackupJobId"), id);
        reg.writeBool(QStringLiteral("StartWithWindows"), false);
        reg.writeBool(QStringLiteral("BackupDateSchedule"), false);
    }

private slots:
    // The fixture comes first because storeOneTouch writes to the settings. After probeWordings
    // the window shows numbers in place of its sentences, which is why the tests expect texts such
    // as "37" or "119".
    void init() {
        f = std::make_unique<BackupFixture>();
        probeWordings();
        appContext().LanguageIndex = 0;
        // The application context outlives a test, so a run left unfinished by an earlier one must
        // not block the next.
        appContext().RunSlotFree = true;
        appContext().ExternalJobRun = false;
        storeOneTouch(0.0);
    }
    // Runs after a failed test as well. Deleting a null pointer does nothing, so tests whose
    // window has already gone need no special case. The fixture goes last, after the windows that
    // show its tasks.
    void cleanup() {
        delete BackupForm.data();
        closeRunWindows();
        f.reset();
    }

    void rowsInNameOrderWithTheFirstSelected() {
        seedThree();
        openList();
        QCOMPARE(list()->count(), 3);
        // Case is ignored in the order: by character code "apples" would come after "Cats".
        QCOMPARE(list()->item(0)->text(), QStringLiteral("apples"));
        QCOMPARE(list()->item(2)->text(), QStringLiteral("Cats"));
        QCOMPARE(BackupForm->SelectedIndex, 0);
        QCOMPARE(BackupForm->FirstSelectedIndex(), 0);
        QCOMPARE(text("DetailJobName"), QStringLiteral("apples"));
        QCOMPARE(text("DetailCompression"), QStringLiteral("104"));
        QCOMPARE(text("Label8"), QStringLiteral("14 : "));
        QCOMPARE(text("backupBtn"), QStringLiteral("37"));
        // The selected row is the tall one.
        QCOMPARE(list()->visualItemRect(list()->item(0)).height(), 75);
        QCOMPARE(list()->visualItemRect(list()->item(1)).height(), 50);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(1)).center());
        QCOMPARE(BackupForm->SelectedIndex, 1);
        QCOMPARE(text("DetailJobName"), QStringLiteral("Bees"));
        // The row heights follow the selection, but perhaps only after a later layout pass, so
        // this waits before the other row is checked.
        QTRY_COMPARE(list()->visualItemRect(list()->item(1)).height(), 75);
        QCOMPARE(list()->visualItemRect(list()->item(0)).height(), 50);
        const TaskRowLook look = BackupForm->RowLook(1);
        // A task that has never run shows this text for its last backup and an empty result;
        // backupNowRunsTheTaskVisibly checks that both change.
        QCOMPARE(look.lastBackup, QStringLiteral("30"));
        QCOMPARE(look.result, QString());
    }

    // The days are a bit mask with Monday as the lowest bit: 0x60 is 0x20 + 0x40, Saturday and
    // Sunday. Only type 2 lists days, and an empty mask still leaves its brackets.
    void scheduleText_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << 0 << 0 << "65";
        QTest::newRow("daily") << 1 << 0 << "66 @ 10-30-00 AM";
        QTest::newRow("Saturday and Sunday") << 2 << 0x60 << "67 (Sat Sun) @ 10-30-00 AM";
        QTest::newRow("Monday") << 2 << 0x01 << "67 (Mon) @ 10-30-00 AM";
        QTest::newRow("no day") << 2 << 0 << "67 () @ 10-30-00 AM";
        QTest::newRow("monthly") << 3 << 0 << "68(...) @ 10-30-00 AM";
    }
    void scheduleText() {
        QFETCH(int, type);
        QFETCH(int, days);
        JOBNODE* task = seed("Docs", kIdA);
        task->ScheduleType = quint8(type);
        task->ScheduleDayOfWeek = days;
        // The time is a fraction of a day: 10.5 / 24 = 0.4375, which is shown as 10:30 in the
        // morning.
        task->ScheduleTime = 10.5 / 24;
        openList();
        QTEST(text("DetailSchedule"), "shown");
    }

    void descriptionOfTheSelectedRow_data() {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("shown");
        QTest::newRow("marker") << "(!@#$%DefaultDescription)"
                                << "122";
        QTest::newRow("short") << "Holiday pictures"
                               << "Holiday pictures";
        // A text that is too wide keeps at least 27 characters, even when those are wide
        // themselves, so 60 letters become 27 and three dots.
        QTest::newRow("wide") << QString(60, 'W') << QString(27, 'W') + "...";
        // With only 25 letters the minimum of 27 takes the whole text, and the dots are still
        // added because it is too wide.
        QTest::newRow("wide, fewer than 28 characters") << QString(25, 'W') << QString(25, 'W') + "...";
    }
    void descriptionOfTheSelectedRow() {
        QFETCH(QString, description);
        seed("Docs", kIdA)->Description = description;
        // Both tasks get the same description, so the empty text for row 1 comes from it not being
        // selected and not from missing data.
        seed("Later", kIdB)->Description = description;
        openList();
        QTEST(BackupForm->RowLook(0).description, "shown");
        QCOMPARE(BackupForm->RowLook(1).description, QString());
    }

    // Covers the cut beyond the 27-character minimum. The first prefix that is too wide gives up
    // its last three characters to the dots: if 80 letters were the first to pass the limit, 77
    // would be kept.
    void aLongDescriptionOfNarrowLettersIsCutWhereItGetsTooWide() {
        const QString description(100, 'i');
        seed("Docs", kIdA)->Description = description;
        openList();
        const QString shown = BackupForm->RowLook(0).description;
        QVERIFY(shown.endsWith("..."));
        // These repeat the window's own measure, the info label's width less 10 pixels in the
        // list's font. A change to either there must be made here too.
        const int limit = BackupForm->findChild<QLabel*>("infoLbl")->width() - 10;
        const QFontMetrics metrics(list()->font());
        const qsizetype kept = shown.size() - 3;
        QVERIFY(kept > 27);
        // The two checks pin the cut to the exact character: one letter fewer than kept + 3 still
        // fits.
        QVERIFY(metrics.horizontalAdvance(description.left(kept + 3)) > limit);
        QVERIFY(metrics.horizontalAdvance(description.left(kept + 2)) <= limit);
    }

    void oneTouchColumnChoosesAndClearsTheTask() {
        seedThree();
        openList();
        pressCheckColumn(2);
        RawRegistry raw;
        // Reads the stored value itself, not the copy in the application context, so the choice is
        // known to have been saved: eight bytes that hold the task's id.
        const RawValue chosen = raw.value(ProductKey, "oneTouchBackupJobId");
        QCOMPARE(chosen.type, 3);
        QCOMPARE(chosen.bytes.size(), 8);
        QCOMPARE(doubleOf(chosen.bytes), kIdC);
        QVERIFY(Autostart::entryExists());
        QVERIFY(BackupForm->RowLook(2).oneTouch);
        QVERIFY(!BackupForm->RowLook(0).oneTouch);
        QCOMPARE(BackupForm->SelectedIndex, 2);

        // A second press on the same row clears the choice. The id goes back to 0.0 and the
        // autostart entry goes with it.
        pressCheckColumn(2);
        QCOMPARE(doubleOf(RawRegistry().value(ProductKey, "oneTouchBackupJobId").bytes), 0.0);
        QVERIFY(!Autostart::entryExists());
        QVERIFY(!BackupForm->RowLook(2).oneTouch);
        // A press beside the column selects without choosing.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(0)).center());
        QCOMPARE(appContext().OneTouchJobId.load(), 0.0);
    }

    void spaceChoosesButNeverClears() {
        seedThree();
        openList();
        QTest::keyClick(list(), Qt::Key_Space);
        QCOMPARE(doubleOf(RawRegistry().value(ProductKey, "oneTouchBackupJobId").bytes), kIdA);
        QVERIFY(Autostart::entryExists());
        // Created after the first Space, so the baseline already includes that write and the
        // second Space has to leave the file alone.
        const ChangeCounter counter;
        const qint64 before = counter.value();
        QTest::keyClick(list(), Qt::Key_Space);
        QCOMPARE(counter.value(), before);
        QCOMPARE(appContext().OneTouchJobId.load(), kIdA);
        // In restore mode there is no one-touch column.
        delete BackupForm.data();
        openList(false);
        // Down moves to "Bees", so a Space that still chose would change the id from kIdA to kIdB.
        QTest::keyClick(list(), Qt::Key_Down);
        QTest::keyClick(list(), Qt::Key_Space);
        QCOMPARE(appContext().OneTouchJobId.load(), kIdA);
    }

    void theChoiceStaysAfterARestart() {
        seedThree();
        openList();
        pressCheckColumn(1);
        // Stands in for a restart: the window goes and the id in memory is zeroed, so the value
        // found after the main window is built can only come from the settings.
        delete BackupForm.data();
        appContext().OneTouchJobId = 0.0;
        acceptAgreementAndLanguage();
        new TMainMenuForm;
        probeWordings();
        QCOMPARE(appContext().OneTouchJobId.load(), kIdB);
        openList();
        QVERIFY(BackupForm->RowLook(1).oneTouch);
    }

    // Painting only draws: no setting is written and no box comes, even for a row whose task has gone.
    void paintingStoresNothingAndAsksNothing() {
        seedThree();
        storeOneTouch(kIdB);
        openList();
        // Waits until the window is really on screen, so that what happens while it opens is over
        // before the baseline is read.
        QVERIFY(QTest::qWaitForWindowExposed(BackupForm));
        const ChangeCounter counter;
        const qint64 before = counter.value();
        // repaint() paints at once, whereas update() calls would be merged into one, so this is a
        // hundred separate paints.
        for (int i = 0; i < 100; ++i)
            list()->viewport()->repaint();
        QCOMPARE(counter.value(), before);
        {
            // Renaming the task under the list leaves a row whose name finds nothing. The lock is
            // released at the end of this block, before the window paints again.
            std::lock_guard guard(JobListLock);
            FindJobByName("Bees")->Name = QStringLiteral("Gone");
        }
        for (int i = 0; i < 10; ++i)
            list()->viewport()->repaint();
        QCOMPARE(counter.value(), before);
        QVERIFY(f->dialogs.texts().isEmpty());
        QVERIFY(!BackupForm->RowLook(1).found);
        // The row keeps its own name, so it can still be drawn when its task is not found.
        QCOMPARE(BackupForm->RowLook(1).name, QStringLiteral("Bees"));
        // A click on it still tells the user.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualItemRect(list()->item(1)).center());
        QCOMPARE(f->dialogs.texts(), QStringList{"124"});
    }

    void deleteAsksAndRemovesTheTaskAndItsShortcut() {
        seedThree();
        // A copy, because the node itself goes with the deletion while its settings path is still
        // needed afterwards.
        const JOBNODE bees = *FindJobById(kIdB);
        QVERIFY(QDir().mkpath(HistoryFolder(kIdB)));
        CreateTaskShortcut(programPath(), QStringLiteral("Bees"), JobIdText(kIdB));
        openList();
        list()->setCurrentRow(1);
        // Answers are queued before the click, as the question is asked and answered within it.
        f->dialogs.enqueueAnswer(Dialogs::No);
        click("deleteBtn_new");
        QCOMPARE(f->dialogs.texts(), QStringList{"120\r\n- Bees"});
        QCOMPARE(f->dialogs.requests().first().defaultButton, int(Dialogs::No)); // Enter keeps the task
        QCOMPARE(list()->count(), 3);
        QVERIFY(RawRegistry().value(JobKeyPath(bees), "Name").exists);

        f->dialogs.enqueueAnswer(Dialogs::Yes);
        click("deleteBtn_new");
        QCOMPARE(list()->count(), 2);
        QVERIFY(!RawRegistry().value(JobKeyPath(bees), "Name").exists);
        QVERIFY(!QFileInfo::exists(TaskShortcutPath(QStringLiteral("Bees"))));
        // Deleting a task removes its settings and its shortcut but leaves its history folder.
        QVERIFY(QFileInfo(HistoryFolder(kIdB)).isDir());
        // The row now at the deleted one's place is selected.
        QCOMPARE(BackupForm->FirstSelectedIndex(), 1);
        QCOMPARE(text("DetailJobName"), QStringLiteral("Cats"));

        // The last row: the new last one is selected; the only row: the details empty.
        f->dialogs.enqueueAnswer(Dialogs::Yes);
        click("deleteBtn_new");
        QCOMPARE(BackupForm->FirstSelectedIndex(), 0);
        QCOMPARE(text("DetailJobName"), QStringLiteral("apples"));
        f->dialogs.enqueueAnswer(Dialogs::Yes);
        click("deleteBtn_new");
        QCOMPARE(list()->count(), 0);
        QCOMPARE(BackupForm->SelectedIndex, -1);
        QCOMPARE(text("DetailJobName"), QString());
        QCOMPARE(text("DetailSchedule"), QString());
        // Forgets the earlier questions, so the comparison sees just the two messages that Delete
        // and Backup Now give when there is no task to act on.
        f->dialogs.clear();
        click("deleteBtn_new");
        click("backupBtn");
        QCOMPARE(f->dialogs.texts(), (QStringList{"119", "119"}));
    }

    // The stored id outlives its task. Row 0 is then "Bees" with kIdB, which does not match, so no
    // row is marked.
    void deletingTheOneTouchTaskKeepsItsId() {
        seedThree();
        storeOneTouch(kIdA);
        openList();
        f->dialogs.enqueueAnswer(Dialogs::Yes);
        click("deleteBtn_new");
        QCOMPARE(doubleOf(RawRegistry().value(ProductKey, "oneTouchBackupJobId").bytes), kIdA);
        QVERIFY(!BackupForm->RowLook(0).oneTouch);
    }

    void nothingStartsOrGoesWhileARunIsGoing() {
        seedThree();
        openList();
        // An existing progress window is enough to count as a run; no backup is started here.
        auto* going = new TBackupProgressForm;
        click("backupBtn");
        f->dialogs.enqueueAnswer(Dialogs::Yes);
        click("deleteBtn_new");
        const QList<Dialogs::Request> asked = f->dialogs.requests();
        // Two boxes, one for each button, show that Delete is refused before its own question
        // comes. The Yes queued above would otherwise let it go through.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(asked[0].text, QStringLiteral("245"));
        QCOMPARE(asked[0].icon, Dialogs::Icon::Information);
        QCOMPARE(asked[1].text, QStringLiteral("245"));
        QCOMPARE(asked[1].icon, Dialogs::Icon::Error);
        QVERIFY(appContext().RunQueue.empty());
        QCOMPARE(list()->count(), 3);
        going->close();
    }

    void backupNowRunsTheTaskVisibly() {
        writeFile(f->sourceRoot() + "/a.txt", "alpha");
        seed("Docs", kIdA);
        openList();
        click("backupBtn");
        QVERIFY(BackupProgressForm && BackupProgressForm->isVisible());
        QVERIFY(!BackupForm->isVisible());
        // The file in the history folder shows that the run has got that far, and the thread
        // pointer is waited for next, so the row is read only after the thread has ended.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(HistoryFolder(kIdA)).entryList(QDir::Files).size() == 1, 30000);
        QTRY_VERIFY(RunningBackupThread == nullptr);
        // The same window shows the new result while hidden, without being opened again.
        QCOMPARE(BackupForm->RowLook(0).result, QStringLiteral("32"));
        QVERIFY(!BackupForm->RowLook(0).lastBackup.startsWith("30"));
        BackupProgressForm->close();
        // The progress window goes some time after close() returns, and the list is visible and
        // enabled again once it has gone.
        QTRY_VERIFY(!BackupProgressForm);
        QVERIFY(BackupForm->isVisible());
        QVERIFY(BackupForm->isEnabled());
    }

    // Japanese has its columns further left than the other two, and Korean has a header text of
    // its own where the others show "OTB".
    void columnsFollowTheLanguage_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("nameX");
        QTest::addColumn<int>("resultX");
        QTest::addColumn<QString>("header");
        QTest::newRow("English") << 0 << 100 << 295 << "OTB";
        QTest::newRow("Japanese") << 4 << 92 << 283 << "OTB";
        QTest::newRow("Korean") << 5 << 100 << 295 << "271";
    }
    void columnsFollowTheLanguage() {
        QFETCH(int, language);
        // The language must be set before the window is built, since the columns are checked right
        // after it opens.
        appContext().LanguageIndex = language;
        openList();
        QTEST(BackupForm->NameColumnX, "nameX");
        QTEST(BackupForm->ResultColumnX, "resultX");
        QTEST(text("otbLbl"), "header");
        appContext().LanguageIndex = 0;
    }

    void theTilesOpenTheListInTheirMode() {
        seedThree();
        acceptAgreementAndLanguage();
        auto* main = new TMainMenuForm;
        // Repeated because the main window has been built since init, and the texts must be
        // numbers again for the checks below.
        probeWordings();
        main->show();
        main->move(120, 80);
        main->findChild<QWidget*>("backupBtn")->setFocus();
        QTest::keyClick(main->findChild<QWidget*>("backupBtn"), Qt::Key_Space);
        QVERIFY(BackupForm && BackupForm->isVisible());
        QVERIFY(!main->isVisible());
        // The list opens where the main window stood, and Back hands its position on in the same
        // way: moved to (200, 90), it leaves the main window there.
        QCOMPARE(BackupForm->pos(), QPoint(120, 80));
        // isVisibleTo asks whether the control itself is hidden within the window, whether or not
        // the window is on screen.
        QVERIFY(control("backupBtn")->isVisibleTo(BackupForm));
        QVERIFY(!control("restoreBtn1")->isVisibleTo(BackupForm));
        QVERIFY(control("otbLbl")->isVisibleTo(BackupForm));
        QVERIFY(control("newBtn_new")->isVisibleTo(BackupForm));
        BackupForm->move(200, 90);
        click("backBtn");
        QTRY_VERIFY(!BackupForm);
        QVERIFY(main->isVisible());
        QCOMPARE(main->pos(), QPoint(200, 90));

        QTest::keyClick(main->findChild<QWidget*>("restoreBtn"), Qt::Key_Space);
        QVERIFY(BackupForm && BackupForm->isVisible());
        QVERIFY(!BackupForm->isBackupMode());
        QVERIFY(!control("backupBtn")->isVisibleTo(BackupForm));
        QVERIFY(control("restoreBtn1")->isVisibleTo(BackupForm));
        QVERIFY(!control("otbLbl")->isVisibleTo(BackupForm));
        QVERIFY(!control("deleteBtn_new")->isVisibleTo(BackupForm));
        // Without the one-touch column the names start at 10 instead of 100, and the result column
        // moves from 295 to 370.
        QCOMPARE(BackupForm->NameColumnX, 10);
        QCOMPARE(BackupForm->ResultColumnX, 370);
        // Restore with nothing selected says so; the list is never empty of choices silently.
        list()->clearSelection();
        click("restoreBtn1");
        QCOMPARE(f->dialogs.texts(), QStringList{"119"});
    }
};

// The test class is declared in this source file, so its generated moc code has to be included
// below for Q_OBJECT to link.
QTEST_MAIN(TestBKForm)
#include "TestBKForm.moc"
