// Real-time copying of backup tasks: changes in the watched sources reach the folder of the task's latest run while
// the program runs, with real files in a private HOME.

#include "engine/SystemFolders.h"
#include "engine/listenThread.h"
#include "platform/FileName.h"
#include "tests/engine/RealTimeTestSupport.h"
#include "tests/support/RawNames.h"

#include <QElapsedTimer>

using namespace qk;
using namespace qk::test;

namespace {

// Runs real-time copying end to end: a test stores a task in the job list, has its sources
// watched, changes real files and waits for the copies to appear in the folder of the task's run.
// Storing comes before watching, and the changes that are to be noticed live come after both.
// Copies are made on other threads, so expected results are polled for up to this many
// milliseconds. Absence cannot be polled for; such tests first wait for a copy that is expected,
// or let a fixed time pass. The task's LastSyncTime is the threshold for what counts as new, so
// several tests also check whether it moved.
constexpr int kCopyTimeout = 15000;

} // namespace

class TestRealTimeCopy : public QObject {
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
    // Resetting here ends the old fixture before init() builds the next. With the assignment in
    // init() alone, the new one would be constructed while the old one still existed.
    void cleanup() { f.reset(); }

    void newFilesAndFoldersReachTheLatestRun() {
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        f->watch(task, {src});

        writeFile(src + "/a.txt", "alpha");
        QDir().mkpath(src + "/new/deep");
        // An inotify watch covers one folder and not those below it. These files may be written
        // before the new folders have watches of their own, and still have to arrive.
        writeFile(src + "/new/one.txt", "one");
        writeFile(src + "/new/deep/two.txt", "two");

        const QString copy = f->copyOf(task, src + "/a.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(copy), kCopyTimeout);
        // The content is compared as soon as the file exists, without polling, so a copy has to be
        // complete, with its modified time set, when it appears under its final name.
        QCOMPARE(readFile(copy), QByteArray("alpha"));
        QCOMPARE(modifiedNs(copy), modifiedNs(src + "/a.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f->copyOf(task, src + "/new/deep/two.txt")), QByteArray("two"),
                                  kCopyTimeout);
        QCOMPARE(readFile(f->copyOf(task, src + "/new/one.txt")), QByteArray("one"));
        // The handling moved the threshold to when it began, which was after the task's old one.
        QTRY_VERIFY_WITH_TIMEOUT(RealTimeFixture::stored(task.Id).LastSyncTime > task.LastSyncTime, kCopyTimeout);
        QCOMPARE(RealTimeFixture::stored(task.Id).LastIncrementalTime, RealTimeFixture::stored(task.Id).LastSyncTime);
    }

    // A name that is not UTF-8 is copied as itself, never as its look-alike holding U+FFFD, whether its folder is
    // watched or it was ticked on its own.
    void namesThatAreNotUtf8AreCopiedAsThemselves_data() {
        QTest::addColumn<bool>("tickedFile");
        QTest::newRow("in a watched folder") << false;
        QTest::newRow("ticked on its own") << true;
    }
    void namesThatAreNotUtf8AreCopiedAsThemselves() {
        QFETCH(bool, tickedFile);
        const QByteArray folder = QFile::encodeName(src);
        // These three bytes are U+FFFD in UTF-8, which a lossy decode puts in place of the byte
        // \xff. A path that went through such a decode would lead to this twin, and the content
        // "twin" would give it away.
        QVERIFY(writeRaw(folder + "/\xef\xbf\xbd.txt", "twin"));
        QVERIFY(writeRaw(folder + "/\xff.txt", "first"));
        // An ordinary UTF-8 decode would lose the byte \xff, so the name goes through FileName
        // both here and on the way back to bytes below.
        const QString raw = FileName::decode(folder + "/\xff.txt");
        const JOBNODE task = f->backupTask({tickedFile ? raw : src});
        f->store(task);
        f->watch(task, {tickedFile ? raw : src});

        QVERIFY(writeRaw(folder + "/\xff.txt", "second"));
        const QByteArray copies = FileName::encode(f->copyOf(task, src));
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(copies + "/\xff.txt"), QByteArray("second"), kCopyTimeout);
        const QList<QByteArray> names = rawNames(copies);
        // With one file ticked, the run may hold that single name. With the folder watched, the
        // twin is copied too, under its own name, although it was written before the watch began.
        if (tickedFile)
            QCOMPARE(names, QList<QByteArray>{"\xff.txt"});
        else
            QCOMPARE(readRaw(copies + "/\xef\xbf\xbd.txt"), QByteArray("twin"));
        QCOMPARE(readRaw(folder + "/\xef\xbf\xbd.txt"), QByteArray("twin"));
    }

    void aChangedFileGoesBesideItsFirstCopy() {
        writeFile(src + "/report.docx", "first");
        const JOBNODE task = f->backupTask({src});
        const QString copy = f->copyOf(task, src + "/report.docx");
        // Puts the first copy in place by hand, so that the change below finds the plain name
        // taken and has to go beside it under a stamped name.
        QCOMPARE(ChangedFiles::CopyAsNew(src + "/report.docx", copy), 0);
        f->store(task);
        f->watch(task, {src});

        writeFile(src + "/report.docx", "second");
        const QString folder = ChangedFiles::FolderOf(copy);
        QTRY_COMPARE_WITH_TIMEOUT(stampedSiblings(folder, "report", ".docx").size(), 1, kCopyTimeout);
        QCOMPARE(readFile(folder + "/" + stampedSiblings(folder, "report", ".docx").first()), QByteArray("second"));
        QCOMPARE(readFile(copy), QByteArray("first"));

        // Seen again (by a later rescan of the folder), the same version is not copied a second time.
        writeFile(src + "/other.txt", "x");
        // other.txt lies in the same folder as report.docx, so its arrival shows that the folder
        // was handled again after the second version had been copied.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->copyOf(task, src + "/other.txt")), kCopyTimeout);
        QCOMPARE(stampedSiblings(folder, "report", ".docx").size(), 1);
    }

    void ownerFilesAndWorkFilesOfApplicationsAreNotCopied() {
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        f->watch(task, {src});

        // The two names share the ~$ start and differ in the extension, yet only the .doc one is
        // left out: the prefix alone does not decide.
        writeFile(src + "/~$letter.doc", "owner");
        writeFile(src + "/~$letter.docx", "kept");
        // An application that writes through a .tmp file and renames it.
        writeFile(src + "/save.tmp", "document");
        QVERIFY(QFile::rename(src + "/save.tmp", src + "/saved.txt"));

        // Both expected copies are awaited before the absences are checked; checked earlier, the
        // absences would hold simply because nothing had been copied yet.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->copyOf(task, src + "/saved.txt")), kCopyTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->copyOf(task, src + "/~$letter.docx")), kCopyTimeout);
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/~$letter.doc")));
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/save.tmp")));
    }

    void aWatchedFileIsCopiedWithoutItsSiblings() {
        writeFile(src + "/watched.txt", "first");
        const JOBNODE task = f->backupTask({src + "/watched.txt"});
        const QString copy = f->copyOf(task, src + "/watched.txt");
        QCOMPARE(ChangedFiles::CopyAsNew(src + "/watched.txt", copy), 0);
        f->store(task);
        f->watch(task, {src + "/watched.txt"});

        // The sibling is written before the watched file changes, so by the time the second
        // version has been copied its own change has already happened and could have been picked
        // up by mistake.
        writeFile(src + "/sibling.txt", "not a source");
        writeFile(src + "/watched.txt", "second");
        const QString folder = ChangedFiles::FolderOf(copy);
        QTRY_COMPARE_WITH_TIMEOUT(stampedSiblings(folder, "watched", ".txt").size(), 1, kCopyTimeout);
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/sibling.txt")));
    }

    void aDeletionOnlyMovesTheTimes() {
        writeFile(src + "/old.txt", "x");
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        f->watch(task, {src});

        // Taken before the removal, so a stored time at or after it can only come from handling
        // that followed.
        const TDateTime before = Clock::Now();
        QVERIFY(QFile::remove(src + "/old.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(RealTimeFixture::stored(task.Id).LastSyncTime >= before, kCopyTimeout);
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/old.txt")));
        // The list moves first, the registry right after.
        const TDateTime moved = RealTimeFixture::stored(task.Id).LastSyncTime;
        const QString key = JobKeyPath(task);
        // The registry value is the raw bytes of a double. It is the same number the list holds,
        // so the two are compared exactly, with polling because it is written a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(doubleOf(RawRegistry().value(key, "LastSyncTime").bytes), moved, kCopyTimeout);
        QCOMPARE(doubleOf(RawRegistry().value(key, "LastIncrementalTime").bytes), moved);
    }

    void tasksThatDoNotCopyInRealTimeOrHaveNoRunAreLeftAlone_data() {
        QTest::addColumn<bool>("incremental");
        QTest::addColumn<bool>("run");
        QTest::newRow("real-time off") << false << true;
        QTest::newRow("never run") << true << false;
    }
    void tasksThatDoNotCopyInRealTimeOrHaveNoRunAreLeftAlone() {
        QFETCH(bool, incremental);
        QFETCH(bool, run);
        JOBNODE task = f->backupTask({src});
        // Taken while LastBackupTime is still set: the run's folder is found from that time, and
        // the task may have it cleared to 0 just below.
        const QString runFolder = RealTimeFixture::runOf(task);
        task.Incremental = incremental;
        if (!run)
            task.LastBackupTime = 0;
        f->store(task);
        f->watch(task, {src});
        // A second task on the same folder shows when the first one's batch has been handled.
        JOBNODE witness = f->backupTask({src});
        witness.Name = "Witness";
        // The changed name gives the witness another run folder than the one its making left
        // behind, so this one has to be created by hand.
        QDir().mkpath(RealTimeFixture::runOf(witness));
        f->store(witness);
        f->watch(witness, {src});
        // The witness was made as a "Daily" task too, so its first run folder sits beside the task's: both go.
        if (!run)
            QVERIFY(QDir(QFileInfo(runFolder).path()).removeRecursively());

        writeFile(src + "/a.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->copyOf(witness, src + "/a.txt")), kCopyTimeout);
        // The witness's copy does not prove that the other task's thread is done as well, so that
        // one gets a little longer before its copy is declared absent.
        QTest::qWait(300);
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/a.txt")));
        // A task that is left alone must keep its threshold too; a moved one would claim that
        // changes up to then had been dealt with.
        QCOMPARE(RealTimeFixture::stored(task.Id).LastSyncTime, task.LastSyncTime);
        // A task without any run is named in the log, once however many changes come.
        writeFile(src + "/b.txt", "y");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->copyOf(witness, src + "/b.txt")), kCopyTimeout);
        QTest::qWait(300);
        QCOMPARE(eventLog().count(f->path("dest/Daily holds no backup of this task")), run ? 0 : 1);
    }

    void changesReachTheLastRunLeftAfterAFailedOrCancelledOne() {
        const JOBNODE good = f->backupTask({src});
        // The history record is what still points to the finished run once the task itself carries
        // the start of a later one.
        QVERIFY(WriteHistoryRecord(HistoryRecordOf(good, good.LastBackupTime)));
        // A later run failed or was cancelled: it stored its start, and its folder went away.
        JOBNODE task = good;
        // Times count in days, so 0.5 is twelve hours ago. No folder was ever made for that start,
        // which the next line makes sure of.
        task.LastBackupTime = Clock::Now() - 0.5;
        QVERIFY(!QFileInfo::exists(RealTimeFixture::runOf(task)));
        f->store(task);
        f->watch(task, {src});

        writeFile(src + "/a.txt", "alpha");
        // Looked for through good and not through task: the run's folder follows LastBackupTime,
        // so task would lead to the folder that does not exist.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f->copyOf(good, src + "/a.txt")), QByteArray("alpha"), kCopyTimeout);
        QVERIFY(!QFileInfo::exists(RealTimeFixture::runOf(task)));
        // What the task stored is left as it is: the restore and the latest-task panel read it.
        QCOMPARE(RealTimeFixture::stored(task.Id).LastBackupTime, task.LastBackupTime);
    }

    void displayPathsAreReadWithEitherSeparator_data() { addDisplayPathRows(); }
    void displayPathsAreReadWithEitherSeparator() {
        QFETCH(QString, written);
        const QString notes = f->path("Desktop/notes");
        QVERIFY(QDir().mkpath(notes));
        JOBNODE task = f->backupTask({written});
        f->store(task);
        // The task keeps the path as it was written while the watcher gets the expanded one. The
        // handling has to bring the two together before it can tell that a change in Desktop/notes
        // belongs to this task.
        f->watch(task, ExpandSourceList(task.SourceFile));

        writeFile(notes + "/a.txt", "alpha");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f->copyOf(task, notes + "/a.txt")), QByteArray("alpha"), kCopyTimeout);
    }

    void aFileHeldOpenIsCopiedOncePerPauseInItsWriting() {
        writeFile(src + "/log.txt", "start\n");
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        f->watch(task, {src});
        const QString copy = f->copyOf(task, src + "/log.txt");
        const QString folder = ChangedFiles::FolderOf(copy);
        // Lists the versions in the run with the plain-named first copy in front and the stamped
        // ones after it, so last() serves below as the newest version.
        const auto copies = [&] {
            QStringList all = stampedSiblings(folder, "log", ".txt");
            if (QFileInfo::exists(copy))
                all.prepend("log.txt");
            return all;
        };

        QFile log(src + "/log.txt");
        QVERIFY(log.open(QIODevice::Append));
        // Writes that keep coming are one change to copy once they pause, not a copy per second.
        for (int i = 0; i < 40; ++i) {
            log.write("line\n");
            // The file stays open throughout, so without the flush the lines could sit in QFile's
            // buffer and the watch would have nothing to see.
            QVERIFY(log.flush());
            // Forty rounds of 100 ms keep the file changing for at least four seconds, with gaps
            // meant to be too short to count as a pause.
            QTest::qWait(100);
        }
        // Comparing with the whole source waits for the version that holds the last line; a copy
        // taken midway does not satisfy it.
        QTRY_VERIFY_WITH_TIMEOUT(!copies().isEmpty() &&
                                     readFile(folder + "/" + copies().last()) == readFile(src + "/log.txt"),
                                 kCopyTimeout);
        // Two are allowed because a delay on a busy machine can look like a pause and bring one
        // early copy. A copy for every second of writing would exceed this.
        QVERIFY2(copies().size() <= 2, qPrintable(copies().join(' ')));
        const qsizetype before = copies().size();

        // The next pause brings the next version, beside the first, while the file is still open.
        log.write("more\n");
        QVERIFY(log.flush());
        QTRY_COMPARE_WITH_TIMEOUT(copies().size(), before + 1, kCopyTimeout);
        QCOMPARE(readFile(folder + "/" + copies().last()), readFile(src + "/log.txt"));
        QVERIFY(log.isOpen());
    }

    void systemFoldersAndTheTrashAreNeverCopied() {
        // The trash lies inside the data home, so making that folder a source brings the trash
        // within reach of the watch while notes.txt beside it still has to be copied.
        const QString data = f->jobs.home.dataHome();
        const JOBNODE task = f->backupTask({data, "/proc/self"});
        f->store(task);
        f->watch(task, {data, "/proc/self"});
        // The log is read without polling, so the skipped source has to be reported by the time
        // watch() returns.
        QVERIFY(eventLog().contains(SystemFolders::skippedText("/proc/self")));

        writeFile(data + "/Trash/files/thrown.txt", "gone");
        writeFile(data + "/Trash/info/thrown.txt.trashinfo", "[Trash Info]");
        writeFile(data + "/notes.txt", "kept");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f->copyOf(task, data + "/notes.txt")), QByteArray("kept"), kCopyTimeout);
        // The trash files were written before notes.txt, but they could still be handled in a
        // later batch; one more settling time and half a second leave room for that.
        QTest::qWait(listenThread::kSettleMs + 500);
        QVERIFY(!QFileInfo::exists(f->copyOf(task, data + "/Trash")));
    }

    void aFailedCopyIsLoggedHoldsTheTimesAndIsTriedAgain() {
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        f->watch(task, {src});
        // A file stands where the copy needs a folder.
        writeFile(f->copyOf(task, src + "/blocked"), "in the way");

        QDir().mkpath(src + "/blocked");
        writeFile(src + "/blocked/x.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(eventLog().contains(src + "/blocked/x.txt could not be copied"), kCopyTimeout);
        // Half a second without new changes must not add a second line for the same failure.
        QTest::qWait(500);
        QCOMPARE(eventLog().count(src + "/blocked/x.txt could not be copied"), 1);
        // The threshold has to wait for the failed file. Had it moved past the time of x.txt, a
        // later scan would take that file for handled and the run would never receive it.
        QCOMPARE(RealTimeFixture::stored(task.Id).LastSyncTime, task.LastSyncTime);

        QVERIFY(QFile::remove(f->copyOf(task, src + "/blocked")));
        // x.txt is not written again after the obstacle is gone, so its copy below can only come
        // from another attempt at the earlier failure.
        writeFile(src + "/later.txt", "y");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(f->copyOf(task, src + "/blocked/x.txt")), QByteArray("x"), kCopyTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(RealTimeFixture::stored(task.Id).LastSyncTime > task.LastSyncTime, kCopyTimeout);
    }

    void aRunInsideItsSourceIsNeverCopiedIntoItself() {
        JOBNODE task = f->backupTask({src});
        // The run now lies inside the watched source, so each copy written to it is itself a
        // change in that source and could set off the next copy.
        task.DestinationFile = src + "/backups";
        QDir().mkpath(RealTimeFixture::runOf(task));
        f->store(task);
        f->watch(task, {src});

        writeFile(src + "/a.txt", "x");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->copyOf(task, src + "/a.txt")), kCopyTimeout);
        // Waits well past the settling time, so that the change caused by the copy of a.txt has
        // had its turn.
        QTest::qWait(listenThread::kSettleMs + 1500);
        QVERIFY(!QFileInfo::exists(f->copyOf(task, src + "/backups/Daily")));
        // The single folder is the task's own run; a second would mean that the copying had made
        // another one.
        QCOMPARE(QDir(src + "/backups/Daily").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    }

    void manyFilesAtOnceAreAllCopied() {
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        f->watch(task, {src});
        // More records than the kernel queues while the thread lets a batch settle.
        constexpr int kFiles = 20000;
        QDir().mkpath(src + "/bulk");
        for (int i = 0; i < kFiles; ++i) {
            // Bare open and close calls create empty files quickly, and the faster they come, the
            // likelier the kernel's queue is to fill up.
            const int fd = ::open(QFile::encodeName(src + "/bulk/f" + QString::number(i)).constData(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        const QString copies = f->copyOf(task, src + "/bulk");
        // On a busy machine the reader may keep up and the queue never overflows; either way every file arrives.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(copies).entryList(QDir::Files).size(), kFiles, 120000);
    }

    void startingAgainEndsTheThreadsOfTheFirstStart() {
        const JOBNODE task = f->backupTask({src});
        f->store(task);
        QDir().mkpath(f->path("src2"));
        const int before = inotifyInstances();
        FileSystemWatcher* watcher = f->watch(task, {src, f->path("src2")});
        // Each watched path has an inotify instance of its own, so two sources account for two.
        QCOMPARE(inotifyInstances() - before, 2);
        for (const QString& path : {src, f->path("src2")})
            watcher->AddPath(path);
        QVERIFY(watcher->StartWatching());
        QVERIFY(watcher->WaitUntilWatching(10000));
        // Adding both paths again makes four entries, each with its thread and instance. Had the
        // two threads of the first start lived on, there would be six.
        QCOMPARE(watcher->RunningThreads(), 4);
        QCOMPARE(inotifyInstances() - before, 4);

        watcher->StopWatching();
        QCOMPARE(watcher->RunningThreads(), 0);
        // Counting instances as well as threads shows that the ended threads also closed their
        // descriptors.
        QCOMPARE(inotifyInstances(), before);
        // Stopping forgets the paths too, so a watcher that is to start again needs them added
        // anew.
        QVERIFY(watcher->Paths().isEmpty());
        writeFile(src + "/after.txt", "x");
        QTest::qWait(listenThread::kSettleMs + 1000);
        QVERIFY(!QFile::exists(f->copyOf(task, src + "/after.txt")));
    }
};

QTEST_MAIN(TestRealTimeCopy)
#include "TestRealTimeCopy.moc"
