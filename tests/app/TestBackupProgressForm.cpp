// The backup progress window with real runs offscreen: a visible run by id from start to close, pause and resume,
// cancel (no run folder left), a failed run whose folder the user removes, changed counts, the FAT32 warning, and
// the refusals of run by id.

#include "app/BackupProgressForm.h"
#include "app/FormRegistry.h"
#include "app/MainForm.h"
#include "app/skin/ImageButton.h"
#include "app/stillMsgForm.h"
#include "engine/DestinationSpace.h"
#include "engine/SizeCount.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/RawNames.h"

#include <QProgressBar>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// Jobs are seeded in a fresh fixture and started through RunJobById; the results are read from the
// window's labels, the recorded dialogs, the event log, the registry and the disk. A run works in
// its own thread while the test spins the event loop, so changes made by the run are polled for
// with QTRY_ checks. The clock stands still at kRunTime, which makes the names of run folders and
// history files predictable. m_hold stops a run at its space check, so that a test can press pause
// before a byte is copied. cleanup ends the run before the fixture's folders go.
const TDateTime kRunTime = EncodeDateTime(2015, 3, 2, 14, 5, 9);
// The text form of kRunTime, used to find the finished run's folder. The two must be changed
// together, or the path checks look in the wrong place.
const QString kRunName = QStringLiteral("2015-03-02_14-05-09");
// A run is written under this name until it is complete.
const QString kWorkName = RunWorkFolderName(kRunTime);

// Reads through the window and the label without a check, so the window must be open and the name
// must belong to a QLabel. The two buttons are found this way as well, their texts showing the
// state of the run.
QString text(const char* name) {
    return BackupProgressForm->findChild<QLabel*>(QLatin1String(name))->text();
}

// Gives the widget itself, for mouse clicks and isEnabled. The result is null when the window has
// no label of that name.
QLabel* labelOf(const char* name) {
    return BackupProgressForm->findChild<QLabel*>(QLatin1String(name));
}

} // namespace

class TestBackupProgressForm : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    // QtTest runs the test functions on one object, so a hold outlasts the test that set it unless
    // cleanup releases it.
    SpaceCheckHold m_hold;

    // Free space as the filesystem says, but the run's own check waits until the test lets it go on.
    void holdTheRunAtItsSpaceCheck() { m_hold.hold(); }

    // The cancel button reads 92 once the run is over, but the thread pointer may be cleared a
    // little later, so it is waited for separately. By default a failed check returns from this
    // helper only, and the calling test goes on.
    void waitForTheRunToEnd() {
        QTRY_VERIFY_WITH_TIMEOUT(BackupProgressForm && text("BackupCancelBtn") == "92", 30000);
        QTRY_VERIFY(RunningBackupThread == nullptr);
    }

private slots:
    // Runs before each test function and data row. The context flags, the clock source and
    // BigFileCount are global and would otherwise carry over from the test before.
    void init() {
        f = std::make_unique<BackupFixture>();
        probeWordings();
        Clock::setSource([] { return kRunTime; });
        appContext().ExternalJobRun = false;
        appContext().RunSlotFree = true;
        BigFileCount = 0;
    }
    void cleanup() {
        // Must come first: a run still held at its space check cannot end, and the wait for its
        // thread below would time out.
        m_hold.release();
        if (BackupProgressForm)
            BackupProgressForm->close();
        // The run may still be writing in the fixture's folders, so its thread must be gone before
        // the probe and the fixture are reset.
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
        QTRY_VERIFY(!BackupProgressForm);
        delete StillMessageForm.data();
        DestinationSpace::setProbe({});
        f.reset();
    }

    void visibleRunByIdFromStartToClose() {
        writeFile(f->sourceRoot() + "/a.txt", "alpha");
        writeFile(f->sourceRoot() + "/sub/b.txt", "beta");
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot()});
        RunJobById(task->Id);
        // Checked without waiting, because RunJobById has to show the window before it returns.
        QVERIFY(BackupProgressForm && BackupProgressForm->isVisible());
        QVERIFY(appContext().ExternalJobRun);
        waitForTheRunToEnd();

        QVERIFY(!StillMessageForm);
        QCOMPARE(text("jobNameLbl"), QStringLiteral("Docs"));
        // "alpha" has 5 bytes and "beta" 4, which makes 9 in all.
        QCOMPARE(text("totalSizeLB"), QStringLiteral("9 Bytes"));
        QCOMPARE(text("LBCopying"), QStringLiteral("79"));
        QCOMPARE(text("processedLB"), QStringLiteral("2 / 2 23, 0 33"));
        QCOMPARE(BackupProgressForm->findChild<QProgressBar*>("PBar")->value(), 100);
        QCOMPARE(text("BackupStartBtn"), QStringLiteral("89"));
        QVERIFY(!labelOf("BackupStartBtn")->isEnabled());
        QVERIFY(!BackupProgressForm->findChild<QTimer*>("ElapseTimer")->isActive());
        QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(text("timeElapsedLB")).hasMatch());
        QCOMPARE(text("titleLbl"), QStringLiteral("80 : "));
        QCOMPARE(text("jobLbl"), QStringLiteral("14 : "));

        // The summary, then the question about the counts the recount changed (answered No).
        const QStringList boxes = f->dialogs.texts();
        QCOMPARE(boxes, QStringList({"Docs - 158\r\n", "240"}));
        // The stored job keeps its count of 0 although the run copied 2 files, as the history
        // record below shows; only a Yes may change the job.
        QCOMPARE(FindJobById(task->Id)->FileCount, 0);
        QVERIFY(eventLogHas("Docs", "Update file/folder count and total size."));
        const QString copy = PlainRunItemPath(f->destination() + "/Docs/" + kRunName, f->sourceRoot());
        QCOMPARE(readFile(copy + "/sub/b.txt"), QByteArray("beta"));
        QCOMPARE(ReadHistoryRecord(HistoryFilePath(task->Id, kRunTime, false, false))->FileCount, 2u);

        // After the end of the run this button closes the window, and the flag for an external run
        // must fall with it.
        QTest::mouseClick(labelOf("BackupCancelBtn"), Qt::LeftButton);
        QTRY_VERIFY(!BackupProgressForm);
        QVERIFY(!appContext().ExternalJobRun);
    }

    void changedCountsAreStoredOnYes() {
        writeFile(f->sourceRoot() + "/a.txt", "alpha");
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot()});
        // Answers are used in the order they are queued: Ok goes to the summary, Yes to the
        // question about the changed counts.
        f->dialogs.enqueueAnswer(Dialogs::Ok);
        f->dialogs.enqueueAnswer(Dialogs::Yes);
        RunJobById(task->Id);
        waitForTheRunToEnd();
        const JOBNODE* stored = FindJobById(task->Id);
        QCOMPARE(stored->FileCount, 1);
        // The test adds no subfolder, so the one folder counted is the source itself.
        QCOMPARE(stored->FolderCount, 1);
        QCOMPARE(stored->TotalSize, 5);
        // Reads the registry as stored, to show that the new counts were written out and not only
        // set on the job in memory.
        RawRegistry raw;
        QCOMPARE(raw.value(JobKeyPath(*stored), "FileCount").number, 1);
    }

    void pauseHoldsTheRunAndResumeFinishesIt() {
        // The file is 2 * 524288 = 1048576 bytes long, so a run that ignored the pause would leave
        // a size above 0.
        writeFile(f->sourceRoot() + "/a.txt", QByteArray(2 * 524288, 'a'));
        JOBNODE* task = f->seedTask("Big", {f->sourceRoot()});
        holdTheRunAtItsSpaceCheck();
        RunJobById(task->Id);
        QTRY_VERIFY(RunningBackupThread != nullptr);
        QCOMPARE(text("BackupStartBtn"), QStringLiteral("90"));
        // The pause is pressed while the run is held, so it is in force before copying starts.
        // Without the hold, the file could be finished before the click.
        BackupProgressForm->editBtnClick();
        QCOMPARE(text("BackupStartBtn"), QStringLiteral("91"));
        m_hold.release();
        const QString target = PlainRunItemPath(f->destination() + "/Big/" + kWorkName, f->sourceRoot() + "/a.txt");
        QTRY_VERIFY(QFileInfo::exists(target));
        // The target file exists but must stay empty. The 300 ms give a run that did not pause the
        // time to write something.
        QTest::qWait(300);
        QCOMPARE(QFileInfo(target).size(), 0);
        BackupProgressForm->editBtnClick();
        QCOMPARE(text("BackupStartBtn"), QStringLiteral("90"));
        waitForTheRunToEnd();
        // The finished run no longer has its work name; the same file is looked for under kRunName
        // next.
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(QFileInfo(PlainRunItemPath(f->destination() + "/Big/" + kRunName, f->sourceRoot() + "/a.txt")).size(),
                 2 * 524288);
    }

    void cancelLeavesNoRunFolder() {
        writeFile(f->sourceRoot() + "/a.txt", QByteArray(2 * 524288, 'a'));
        // An earlier run of the same job, which the cancel must leave alone.
        QVERIFY(QDir().mkpath(f->destination() + "/Big/2015-01-01_00-00-00"));
        JOBNODE* task = f->seedTask("Big", {f->sourceRoot()});
        holdTheRunAtItsSpaceCheck();
        RunJobById(task->Id);
        QTRY_VERIFY(RunningBackupThread != nullptr);
        BackupProgressForm->editBtnClick();
        m_hold.release();
        const QString runFolder = f->destination() + "/Big/" + kWorkName;
        QTRY_VERIFY(QFileInfo::exists(PlainRunItemPath(runFolder, f->sourceRoot() + "/a.txt")));
        // Forgets the dialogs so far, so that the last check covers only what the cancel itself
        // shows.
        f->dialogs.clear();
        // Cancel while paused resumes, cancels and terminates the run.
        QTest::mouseClick(labelOf("BackupCancelBtn"), Qt::LeftButton);
        QTRY_VERIFY(!BackupProgressForm);
        QTRY_VERIFY(RunningBackupThread == nullptr);
        QTRY_VERIFY(!QFileInfo::exists(runFolder));
        // The unfinished folder is moved to the trash below the temporary HOME under its work
        // name, not erased.
        QVERIFY(QFileInfo(f->home.dataHome() + "/Trash/files/" + kWorkName).isDir());
        QVERIFY(!QFileInfo::exists(f->destination() + "/Big/" + kRunName));
        QVERIFY(QFileInfo(f->destination() + "/Big/2015-01-01_00-00-00").isDir());
        QVERIFY(!QFileInfo::exists(HistoryFolder(task->Id)));
        QVERIFY(eventLogHas("Big", "160"));
        QVERIFY(f->dialogs.texts().isEmpty());
    }

    // Also in a destination whose name is not UTF-8, whose free space is shown as well.
    void aFailedRunsFolderGoesWhenTheUserSaysSo_data() {
        QTest::addColumn<QByteArray>("destination"); // below HOME; empty: the fixture's
        QTest::newRow("destination") << QByteArray();
        QTest::newRow("destination not UTF-8") << QByteArray("/\xff-dest");
    }
    void aFailedRunsFolderGoesWhenTheUserSaysSo() {
        QFETCH(QByteArray, destination);
        // An empty column stands for the fixture's destination. Otherwise the name is put together
        // as bytes and decoded to a QString, which FileName::encode must turn back into the same
        // bytes, 0xff included.
        const QString dest = destination.isEmpty() ? f->destination()
                                                   : FileName::decode(QFile::encodeName(f->home.path()) + destination);
        QVERIFY(FileTree::makePath(FileName::encode(dest)));
        writeFile(f->sourceRoot() + "/a.txt", "alpha");
        // The second source is never created; it is what makes this run fail.
        JOBNODE* task = f->seedTask("Half", {f->sourceRoot(), f->home.path() + "/vanished"});
        task->DestinationFile = dest;
        // The destination was changed after seeding, so the job is saved again before the run
        // looks it up by id.
        QVERIFY(SaveCurrentJob(*task));
        f->dialogs.enqueueAnswer(Dialogs::Yes);
        RunJobById(task->Id);
        waitForTheRunToEnd();
        QVERIFY(text("availableSizeLB") != QStringLiteral("---"));
        QCOMPARE(f->dialogs.texts().first(), QStringLiteral("274"));
        // Looks for the folder by its raw bytes, because the second row's path is not valid UTF-8.
        // The wait is needed as the removal may go on after the run has ended.
        QTRY_VERIFY(!rawExists(FileName::encode(dest + "/Half/" + kWorkName)));
        QVERIFY(!rawExists(FileName::encode(dest + "/Half/" + kRunName)));
        QTRY_VERIFY(!StillMessageForm);
        QVERIFY(BackupProgressForm->isEnabled());
        QCOMPARE(BackupProgressForm->findChild<QProgressBar*>("PBar")->value(), 0);
        // The temporary HOME goes by names as text.
        FileTree::removeTree(FileName::encode(dest));
    }

    void bigFilesOnAFat32DestinationAreWarnedAbout() {
        // The destination is a FAT32 volume in a fake mount table.
        QTemporaryDir fake;
        QVERIFY(QDir().mkpath(fake.path() + "/proc/self"));
        QVERIFY(QDir().mkpath(fake.path() + "/sys"));
        QVERIFY(QDir().mkpath(fake.path() + "/dev"));
        QFile mountinfo(fake.path() + "/proc/self/mountinfo");
        QVERIFY(mountinfo.open(QIODevice::WriteOnly));
        mountinfo.write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        // Mount 40 lies below the ext4 root and covers just the destination, so the source stays
        // on ext4 while the target counts as vfat.
        mountinfo.write("40 22 8:17 / " + QFile::encodeName(f->destination()) + " rw - vfat /dev/sdb1 rw\n");
        mountinfo.close();
        qputenv("QK_PROC_ROOT", QFile::encodeName(fake.path() + "/proc"));
        qputenv("QK_SYSFS_ROOT", QFile::encodeName(fake.path() + "/sys"));
        qputenv("QK_DEV_ROOT", QFile::encodeName(fake.path() + "/dev"));
        writeFile(f->sourceRoot() + "/movie.mkv", QByteArray());
        // truncate makes a sparse file of 5 * 2^30 = 5368709120 bytes that takes almost no disk
        // space. FAT32 holds at most 4294967295 bytes in a file, so this one is too big.
        QCOMPARE(::truncate(QFile::encodeName(f->sourceRoot() + "/movie.mkv").constData(), 5LL << 30), 0);
        // Too little room: the run starts, but copies nothing.
        DestinationSpace::setProbe([](const QString&, quint64& bytes) {
            // 1000 bytes free against a file of 5 GiB makes the run stop with message 242.
            bytes = 1000;
            return true;
        });
        JOBNODE* task = f->seedTask("Film", {f->sourceRoot()});
        f->dialogs.enqueueAnswer(Dialogs::No); // "Information"
        RunJobById(task->Id);
        QTRY_VERIFY_WITH_TIMEOUT(eventLogHas("Film", "242"), 30000);
        // Unset only after the run has reported 242, since the mount table is needed up to then.
        qunsetenv("QK_PROC_ROOT");
        qunsetenv("QK_SYSFS_ROOT");
        qunsetenv("QK_DEV_ROOT");
        const QList<Dialogs::Request> asked = f->dialogs.requests();
        QCOMPARE(asked.first().text, QStringLiteral("234"));
        QCOMPARE(asked.first().buttonTexts, QStringList({"OK", "Information"}));
        // The Information button leads to a web page, recorded between the warning and the message
        // about the space.
        QCOMPARE(int(asked.at(1).kind), int(Dialogs::Request::OpenUrl));
        QCOMPARE(asked.at(2).text, QStringLiteral("242"));
        QVERIFY(!labelOf("BackupStartBtn")->isEnabled());
        QTRY_VERIFY(RunningBackupThread == nullptr);
        QVERIFY(!QFileInfo::exists(f->destination() + "/Film"));
    }

    void runByIdRefusals() {
        JOBNODE* task = f->seedTask("Docs", {f->sourceRoot()});
        // No job has this id. The refusal names the id and must leave neither a window, nor the
        // external flag, nor a queue entry behind.
        RunJobById(12.345);
        QCOMPARE(f->dialogs.texts(), QStringList({"123\r\n- 12.345"}));
        QVERIFY(!BackupProgressForm);
        QVERIFY(!appContext().ExternalJobRun);
        QVERIFY(appContext().RunQueue.empty());

        // The constructor alone sets BackupProgressForm, and this open window makes RunJobById
        // refuse a valid id with 245. cleanup closes it.
        auto* open = new TBackupProgressForm;
        Q_UNUSED(open);
        RunJobById(task->Id);
        QCOMPARE(f->dialogs.texts().last(), QStringLiteral("245"));
        QVERIFY(appContext().RunQueue.empty());
        QVERIFY(!appContext().ExternalJobRun);
    }

    void elapsedTimeCountsUp() {
        auto* form = new TBackupProgressForm;
        QCOMPARE(text("timeElapsedLB"), QStringLiteral("00:00:00"));
        // Calls the timer's handler directly instead of waiting. 3 * 3600 + 61 = 10861 ticks of
        // one second give 3 hours, 1 minute and 1 second.
        for (int i = 0; i < 3 * 3600 + 61; ++i)
            form->ElapseTimerTimer();
        QCOMPARE(text("timeElapsedLB"), QStringLiteral("03:01:01"));
    }
};

QTEST_MAIN(TestBackupProgressForm)
#include "TestBackupProgressForm.moc"
