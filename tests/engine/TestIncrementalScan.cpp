// The catch-up at start-up: what changed in a real-time task's sources while the program was not running reaches
// the folder of the task's latest run, and the task's times move only after a complete scan.

#include "engine/SystemFolders.h"
#include "engine/incrementalScanTd.h"
#include "tests/engine/RealTimeTestSupport.h"

using namespace qk;
using namespace qk::test;

namespace {

// WaitFor holds the test until the scan is done, so its results can be read at once and the local
// thread object is not destroyed while it runs. With terminatedFirst the stop request comes before
// the start, which makes the cut-short case independent of timing.
void runScan(bool terminatedFirst = false) {
    incrementalScanThread scan;
    if (terminatedFirst)
        scan.Terminate();
    scan.Start();
    scan.WaitFor();
}

// Waits until the clock has entered the next two-second step of the packed time.
void waitForNextPackedStep() {
    // A step lasts two seconds, so five are enough for the next one to begin.
    const quint32 now = ChangedFiles::PackedThreshold(Clock::Now());
    QTRY_VERIFY_WITH_TIMEOUT(ChangedFiles::PackedThreshold(Clock::Now()) > now, 5000);
}

} // namespace

// The tests write sources, store a task with its times, run the scan to its end and then look in
// the run folder, where copyOf gives the place expected for a source path.
class TestIncrementalScan : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RealTimeFixture> f;
    QString src;

private slots:
    void init() {
        f = std::make_unique<RealTimeFixture>();
        src = f->path("src");
        QDir().mkpath(src);
    }
    void cleanup() { f.reset(); }

    void filesChangedSinceTheLastSyncAreCopied() {
        writeFile(src + "/old.txt", "old");
        writeFile(src + "/changed.txt", "first");
        writeFile(src + "/sub/kept.txt", "kept");
        writeFile(f->path("listed.txt"), "listed");
        JOBNODE task = f->backupTask({src, f->path("listed.txt")});
        // The run already holds the first version, so the changed file meets a taken name. old.txt
        // and kept.txt are not put there: their absence after the scan proves that it passed them
        // over.
        QCOMPARE(ChangedFiles::CopyAsNew(src + "/changed.txt", f->copyOf(task, src + "/changed.txt")), 0);
        // Without this wait the files above could share the two-second step of the sync time and
        // would be copied as changed, because equal packed times count.
        waitForNextPackedStep();
        task.LastSyncTime = task.LastIncrementalTime = Clock::Now();
        waitForNextPackedStep();

        writeFile(src + "/changed.txt", "second");
        writeFile(src + "/sub/new.txt", "new");
        // This name and the next differ only in their extension: the .doc one is left out, the
        // .docx one is copied like any other file.
        writeFile(src + "/~$letter.doc", "owner");
        writeFile(src + "/~$letter.docx", "kept");
        // Copied in with their old write times: inside a source folder that still counts, a listed file does not.
        writeFile(src + "/sub/copied-in.txt", "in");
        // TDateTime counts days, so this write time lies thirty days before the last sync.
        setModified(src + "/sub/copied-in.txt", task.LastSyncTime - 30);
        writeFile(f->path("listed.txt"), "listed again");
        setModified(f->path("listed.txt"), task.LastSyncTime - 30);
        f->store(task);

        const TDateTime before = Clock::Now();
        runScan();

        QVERIFY(!QFile::exists(f->copyOf(task, src + "/old.txt")));
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/sub/kept.txt")));
        QVERIFY(QDir(f->copyOf(task, src + "/sub")).exists());
        QCOMPARE(readFile(f->copyOf(task, src + "/sub/new.txt")), QByteArray("new"));
        QCOMPARE(readFile(f->copyOf(task, src + "/sub/copied-in.txt")), QByteArray("in"));
        QVERIFY(!QFile::exists(f->copyOf(task, f->path("listed.txt"))));
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/~$letter.doc")));
        QCOMPARE(readFile(f->copyOf(task, src + "/~$letter.docx")), QByteArray("kept"));
        // The copy already in the run keeps its name and content; the newer version is put beside
        // it under a stamped name.
        const QString folder = ChangedFiles::FolderOf(f->copyOf(task, src + "/changed.txt"));
        QCOMPARE(readFile(folder + "/changed.txt"), QByteArray("first"));
        QCOMPARE(stampedSiblings(folder, "changed", ".txt").size(), 1);
        QCOMPARE(readFile(folder + "/" + stampedSiblings(folder, "changed", ".txt").first()), QByteArray("second"));

        // The times are the scan's start, in the list and in the registry.
        const JOBNODE after = RealTimeFixture::stored(task.Id);
        // With the start as the new time, a file changed while the scan was running is still found
        // by the next one.
        QVERIFY(after.LastSyncTime >= before && after.LastSyncTime <= Clock::Now());
        QCOMPARE(after.LastIncrementalTime, after.LastSyncTime);
        QCOMPARE(doubleOf(RawRegistry().value(JobKeyPath(task), "LastSyncTime").bytes), after.LastSyncTime);

        // A second scan finds nothing new: no second stamped copy.
        runScan();
        // changed.txt may have been written in the same two-second step as the first scan's start
        // and so pass the threshold again; even then it must not be copied twice.
        QCOMPARE(stampedSiblings(folder, "changed", ".txt").size(), 1);
    }

    void theThresholdComparesPackedTimes_data() {
        QTest::addColumn<TDateTime>("threshold");
        QTest::addColumn<TDateTime>("written");
        QTest::addColumn<bool>("copied");
        // Packed times drop the odd second: 10:00:01 packs like 10:00:00, equals the threshold and
        // is copied, while 9:59:58 is one step earlier and is not. The file is itself the task's
        // source, so its write time alone decides.
        const TDateTime ten = EncodeDateTime(2021, 6, 1, 10, 0, 0);
        // Written just after the times were stored (the program ended), in the same two seconds.
        QTest::newRow("same two seconds") << ten << EncodeDateTime(2021, 6, 1, 10, 0, 1) << true;
        QTest::newRow("two seconds before") << ten << EncodeDateTime(2021, 6, 1, 9, 59, 58) << false;
        QTest::newRow("next two seconds") << ten << EncodeDateTime(2021, 6, 1, 10, 0, 2) << true;
        QTest::newRow("earlier") << ten << EncodeDateTime(2021, 6, 1, 9, 59, 0) << false;
        // From 2044 on the top bit of a packed time is set: it is still later, not negative.
        QTest::newRow("after 2044") << ten << EncodeDateTime(2050, 1, 1, 12, 0, 0) << true;
        // With the top bit set on both sides the order must still hold: the last day of 2049 comes
        // before 2050.
        QTest::newRow("both after 2044") << EncodeDateTime(2050, 1, 1) << EncodeDateTime(2049, 12, 31) << false;
        // Packed times begin with 1980. A threshold of 1975 must not wrap round to a late date, or
        // the file of 1999 would be left out.
        QTest::newRow("threshold before 1980") << EncodeDateTime(1975, 1, 1) << EncodeDateTime(1999, 1, 1) << true;
    }
    void theThresholdComparesPackedTimes() {
        QFETCH(TDateTime, threshold);
        QFETCH(TDateTime, written);
        QFETCH(bool, copied);
        writeFile(f->path("file.txt"), "x");
        setModified(f->path("file.txt"), written);
        JOBNODE task = f->backupTask({f->path("file.txt")});
        task.LastSyncTime = threshold;
        f->store(task);
        runScan();
        QCOMPARE(QFile::exists(f->copyOf(task, f->path("file.txt"))), copied);
    }

    void anIncompleteScanLeavesTheTimes_data() {
        QTest::addColumn<bool>("failing");
        QTest::newRow("a copy failed") << true;
        QTest::newRow("cut short") << false;
    }
    void anIncompleteScanLeavesTheTimes() {
        QFETCH(bool, failing);
        writeFile(src + "/sub/x.txt", "x");
        const JOBNODE task = f->backupTask({src});
        // A file stands where the run needs a folder.
        writeFile(f->copyOf(task, src + "/sub"), "in the way");
        f->store(task);
        // The failing row runs the whole scan into the blocked folder; the other stops it
        // beforehand, so it never reaches that folder and logs nothing about it.
        runScan(!failing);
        QCOMPARE(RealTimeFixture::stored(task.Id).LastSyncTime, task.LastSyncTime);
        QCOMPARE(eventLog().contains(src + "/sub"), failing);
    }

    void tasksWithoutARunFolderAreSkippedAndLoggedOnce() {
        writeFile(src + "/x.txt", "x");
        JOBNODE task = f->backupTask({src});
        QVERIFY(QDir(RealTimeFixture::runOf(task)).removeRecursively());
        f->store(task);
        runScan();
        runScan();
        QVERIFY(!QDir(RealTimeFixture::runOf(task)).exists());
        QCOMPARE(RealTimeFixture::stored(task.Id).LastSyncTime, task.LastSyncTime);
        // Two scans ran, but the missing run folder is reported by the first alone.
        QCOMPARE(eventLog().count(f->path("dest/Daily holds no backup of this task")), 1);
    }

    void theScanCompletesTheLastRunLeftAfterAFailedOrCancelledOne() {
        writeFile(src + "/x.txt", "x");
        const JOBNODE good = f->backupTask({src});
        QVERIFY(WriteHistoryRecord(HistoryRecordOf(good, good.LastBackupTime)));
        // A later run failed or was cancelled: it stored its start, and its folder went away.
        JOBNODE task = good;
        // Half a day ago is later than the good run. The scan must not look for a folder of that
        // time but go back to the recorded run, and it leaves LastBackupTime as stored.
        task.LastBackupTime = Clock::Now() - 0.5;
        f->store(task);
        runScan();
        QCOMPARE(readFile(f->copyOf(good, src + "/x.txt")), QByteArray("x"));
        QVERIFY(RealTimeFixture::stored(task.Id).LastSyncTime > task.LastSyncTime);
        QCOMPARE(RealTimeFixture::stored(task.Id).LastBackupTime, task.LastBackupTime);
    }

    void displayPathsAreReadWithEitherSeparator_data() { addDisplayPathRows(); }
    void displayPathsAreReadWithEitherSeparator() {
        QFETCH(QString, written);
        const QString notes = f->path("Desktop/notes");
        writeFile(notes + "/a.txt", "alpha");
        const JOBNODE task = f->backupTask({written});
        f->store(task);
        runScan();
        // However the source was written, its copy is expected under the real path of the folder.
        QCOMPARE(readFile(f->copyOf(task, notes + "/a.txt")), QByteArray("alpha"));
    }

    void systemFoldersAndTheTrashAreNeverCopied() {
        const QString data = f->jobs.home.dataHome();
        writeFile(data + "/Trash/files/thrown.txt", "gone");
        writeFile(data + "/notes.txt", "kept");
        // The trash lies inside a source, while /proc/self is a source itself; both must be
        // skipped, each with its own log entry.
        const JOBNODE task = f->backupTask({data, "/proc/self"});
        f->store(task);
        runScan();
        QCOMPARE(readFile(f->copyOf(task, data + "/notes.txt")), QByteArray("kept"));
        QVERIFY(!QFileInfo::exists(f->copyOf(task, data + "/Trash")));
        QVERIFY(!QFileInfo::exists(f->copyOf(task, "/proc")));
        QVERIFY(eventLog().contains(SystemFolders::skippedText(data + "/Trash")));
        QVERIFY(eventLog().contains(SystemFolders::skippedText("/proc/self")));
    }
};

QTEST_MAIN(TestIncrementalScan)
#include "TestIncrementalScan.moc"
