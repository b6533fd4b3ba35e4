// Real-time copying of the sync task: changes in one folder of the pair reach the other, only ever over an older
// file, and the copies made never travel back.

#include "core/SyncNames.h"
#include "engine/SyncTask.h"
#include "engine/incrementalScanTd.h"
#include "platform/FileName.h"
#include "tests/engine/RealTimeTestSupport.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/RawNames.h"

using namespace qk;
using namespace qk::test;

namespace {

// Keeps two real folders, left and right, in step through a task whose name sets the direction:
// kSyncNameCondition copies from left to right, kDualSyncNameCondition both ways. Some tests store
// and watch the task directly through startSync(); others save it and go through LoadJobList() and
// StartIncrementalScan(), so that files made beforehand are caught up with. In a two-way pair a
// copy is itself a change in a watched folder, so tests let some time pass and then check that
// nothing came back. Expected copies are polled for up to this many milliseconds.
constexpr int kCopyTimeout = 15000;

// The inode number tells whether a path still leads to the same file: writing in place keeps it,
// while a new file renamed over the old one changes it. lstat looks at a link itself and not at
// its target.
QByteArray inodeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return QByteArray::number(qulonglong(st.st_ino));
}

} // namespace

class TestRealTimeSync : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RealTimeFixture> f;
    QString left;
    QString right;

    JOBNODE syncTask(const QString& name) {
        JOBNODE task;
        // A quarter is exact in binary, so the id comes back from storage as the same double and
        // the tests can look the task up by writing 46000.25 again.
        task.Id = 46000.25;
        task.Name = name;
        task.Incremental = true;
        task.SourceSync = left;
        task.DestinationFile = right;
        // Times count in days, so 60.0 / 86400 is one minute. Files a test has just written lie
        // after this threshold, while those set back by a whole day lie before it.
        task.LastIncrementalTime = task.LastSyncTime = Clock::Now() - 60.0 / 86400;
        return task;
    }

    // The pair is watched as the start-up load watches it: a two-way pair on both folders, a one-way pair on its left.
    JOBNODE startSync(const QString& name) {
        const JOBNODE task = syncTask(name);
        f->store(task);
        f->watch(task, SyncWatchFolders(task));
        return task;
    }

    // Stops the watchers that the job list holds, including those made by LoadJobList(), which no
    // test keeps a pointer to. The snapshot copies the jobs but not the watchers, so stopping
    // through it reaches the running ones; jobs without one are passed over.
    static void stopListedWatchers() {
        for (const JOBNODE& job : JobListSnapshot())
            if (job.Watcher)
                job.Watcher->StopWatching();
    }

private slots:
    void init() {
        f = std::make_unique<RealTimeFixture>();
        left = f->path("left");
        right = f->path("right");
        QDir().mkpath(left + "/A");
        QDir().mkpath(right + "/A");
    }
    void cleanup() {
        // Goes before the reset, so that no listed watcher's thread is still at work in the
        // folders while the fixture is taken down.
        stopListedWatchers();
        f.reset();
    }

    void oneWayChangesOverwriteTheOtherFolder() {
        writeFile(right + "/A/x.txt", "old");
        // Set back by a day, this file is surely older than the one written on the left, as only
        // an older file may be overwritten.
        setModified(right + "/A/x.txt", Clock::Now() - 1);
        startSync(kSyncNameCondition);

        writeFile(left + "/A/x.txt", "new");
        writeFile(left + "/A/y.txt", "added");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/A/x.txt"), QByteArray("new"), kCopyTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/A/y.txt"), QByteArray("added"), kCopyTimeout);
        // The copy carries the source's time to the nanosecond. With equal times neither side is
        // the newer one, so a copy gives no reason for copying back.
        QCOMPARE(modifiedNs(right + "/A/x.txt"), modifiedNs(left + "/A/x.txt"));
    }

    void bothWaysNewItemsCrossAndCopiesDoNotComeBack() {
        writeFile(left + "/doc.txt", "original");
        writeFile(right + "/doc.txt", "original");
        // A day back puts both files before the one-minute threshold, so doc.txt has nothing to
        // copy until it is edited below.
        setModified(left + "/doc.txt", Clock::Now() - 1);
        setModified(right + "/doc.txt", Clock::Now() - 1);
        startSync(kDualSyncNameCondition);

        // Neither B nor inner exists on the left, so the file can only cross if its parent folders
        // are made there too.
        QVERIFY(QDir().mkpath(right + "/B/inner"));
        writeFile(right + "/B/inner/r.txt", "from the right");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(left + "/B/inner/r.txt"), QByteArray("from the right"), kCopyTimeout);

        writeFile(left + "/doc.txt", "edited on the left");
        const qint64 edited = modifiedNs(left + "/doc.txt");
        // A copy coming back would bring the same content and the same modified time; the inode
        // number is what would still show that the file had been replaced.
        const QByteArray identity = inodeOf(left + "/doc.txt");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/doc.txt"), QByteArray("edited on the left"), kCopyTimeout);
        // Let the right folder's watch see the copy arrive; nothing may travel back or be added.
        QTest::qWait(2500);
        QCOMPARE(readFile(left + "/doc.txt"), QByteArray("edited on the left"));
        QCOMPARE(modifiedNs(left + "/doc.txt"), edited);
        QCOMPARE(inodeOf(left + "/doc.txt"), identity); // not replaced by a copy of its own copy
        // Hidden entries are listed as well, so a leftover work file whose name starts with a dot
        // would also make the comparison fail.
        QCOMPARE(QDir(left).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"A", "B", "doc.txt"}));
        QCOMPARE(QDir(right).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"A", "B", "doc.txt"}));
    }

    void aNewerFileInTheOtherFolderIsNeverOverwritten() {
        writeFile(left + "/x.txt", "left, older");
        writeFile(right + "/x.txt", "right, newer");
        // Both times lie within the last minute. The left file, 20 seconds old, passes the
        // threshold and is considered, but the right one is only 10 seconds old and so the newer,
        // and must stay.
        setModified(left + "/x.txt", Clock::Now() - 20.0 / 86400);
        setModified(right + "/x.txt", Clock::Now() - 10.0 / 86400);
        startSync(kDualSyncNameCondition);

        // The rescan of the left folder finds x.txt newer than the threshold, but older than its other copy.
        writeFile(left + "/trigger.txt", "t");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(right + "/trigger.txt"), kCopyTimeout);
        QCOMPARE(readFile(right + "/x.txt"), QByteArray("right, newer"));
        QCOMPARE(readFile(left + "/x.txt"), QByteArray("left, older"));
    }

    void afterARestartThePairCatchesUpAndKeepsItsDirection_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("one-way") << kSyncNameCondition;
        QTest::newRow("two-way") << kDualSyncNameCondition;
    }
    void afterARestartThePairCatchesUpAndKeepsItsDirection() {
        QFETCH(QString, name);
        const bool twoWay = name == kDualSyncNameCondition;
        // Saved but not put into the list, so LoadJobList() has to read the task back and set up
        // its watcher from what was stored.
        QVERIFY(SaveCurrentJob(syncTask(name)));
        // Made while the program was not running.
        writeFile(left + "/A/l.txt", "made on the left");
        writeFile(right + "/A/r.txt", "made on the right");

        LoadJobList();
        const JOBNODE loaded = RealTimeFixture::stored(46000.25);
        QVERIFY(loaded.Watcher);
        // The paths show the direction kept after loading: a one-way pair must not watch the right
        // folder at all.
        QCOMPARE(loaded.Watcher->Paths(), twoWay ? QStringList({left, right}) : QStringList({left}));
        QVERIFY(loaded.Watcher->WaitUntilWatching(10000));
        StartIncrementalScan();
        // Written once the watch is up, so r2.txt comes as a live change, whereas l.txt and r.txt
        // were there before and are left to the catch-up.
        writeFile(right + "/A/r2.txt", "made on the right after the start");

        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/A/l.txt"), QByteArray("made on the left"), kCopyTimeout);
        if (twoWay) {
            QTRY_COMPARE_WITH_TIMEOUT(readFile(left + "/A/r.txt"), QByteArray("made on the right"), kCopyTimeout);
            QTRY_COMPARE_WITH_TIMEOUT(readFile(left + "/A/r2.txt"), QByteArray("made on the right after the start"),
                                      kCopyTimeout);
        } else {
            // Nothing is expected to happen here that could be waited for, so the one-way case
            // allows ten seconds before it takes the absence as settled.
            QTest::qWait(10000);
            QVERIFY(!QFile::exists(left + "/A/r.txt"));
            QVERIFY(!QFile::exists(left + "/A/r2.txt"));
        }
    }

    // Names that are not UTF-8, beside their look-alikes holding U+FFFD, cross as themselves both ways: those made
    // while the program was not running at the catch-up, those made later as they come.
    void namesThatAreNotUtf8CrossAsThemselves() {
        const QByteArray l = QFile::encodeName(left);
        const QByteArray r = QFile::encodeName(right);
        QVERIFY(SaveCurrentJob(syncTask(kDualSyncNameCondition)));
        // The raw name starts out on the left only and its look-alike on the right only. A lossy
        // decode would make both the same path, and one would be taken for the other's copy.
        QVERIFY(writeRaw(l + "/\xff.txt", "raw, made on the left"));
        QVERIFY(writeRaw(r + "/\xef\xbf\xbd.txt", "twin, made on the right"));
        QVERIFY(writeRaw(r + "/A/\xfe.txt", "raw, made on the right"));

        LoadJobList();
        QVERIFY(RealTimeFixture::stored(46000.25).Watcher->WaitUntilWatching(10000));
        StartIncrementalScan();
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(r + "/\xff.txt"), QByteArray("raw, made on the left"), kCopyTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(l + "/A/\xfe.txt"), QByteArray("raw, made on the right"), kCopyTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(l + "/\xef\xbf\xbd.txt"), QByteArray("twin, made on the right"),
                                  kCopyTimeout);

        QVERIFY(writeRaw(l + "/\xfd.txt", "raw, live on the left"));
        QVERIFY(writeRaw(r + "/A/\xfc.txt", "raw, live on the right"));
        // This file is the copy received from the left. Written anew it becomes the newer one, and
        // so has to travel back over the file it was made from.
        QVERIFY(writeRaw(r + "/\xff.txt", "raw, changed on the right"));
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(r + "/\xfd.txt"), QByteArray("raw, live on the left"), kCopyTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(l + "/A/\xfc.txt"), QByteArray("raw, live on the right"), kCopyTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(readRaw(l + "/\xff.txt"), QByteArray("raw, changed on the right"), kCopyTimeout);
        QCOMPARE(readRaw(l + "/\xef\xbf\xbd.txt"), QByteArray("twin, made on the right"));
        // Equal lists of raw names show that neither side gained an extra file under a mangled
        // name.
        QCOMPARE(rawNames(l), rawNames(r));
    }

    // The program's work items in a synced folder (a compressed run writing its archive into a destination inside
    // the pair, an unpacking, a copy) never cross, whether they are there at the catch-up or made while watched; a
    // user's item that merely starts the same does.
    void workItemsOfTheProgramNeverCross() {
        QVERIFY(SaveCurrentJob(syncTask(kDualSyncNameCondition)));
        // The run's work folder holds the archive's work folder in turn, so leaving out the outer
        // one has to cover everything below it.
        const QString run = QStringLiteral("/Backups/Daily/.qk-run-2015-03-02_14-05-09");
        writeFile(left + run + "/.qk-archive-Ab3dE9/archive.7z", "half made");
        writeFile(left + "/Backups/Daily/2015-03-01_09-00-00/a.txt", "a finished run");
        LoadJobList();
        QVERIFY(RealTimeFixture::stored(46000.25).Watcher->WaitUntilWatching(10000));
        StartIncrementalScan();
        // The finished run lies right beside the work folder, so its arrival shows that the
        // catch-up did go through Backups/Daily.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/Backups/Daily/2015-03-01_09-00-00/a.txt"),
                                  QByteArray("a finished run"), kCopyTimeout);

        writeFile(left + run + "/.qk-archive-Ab3dE9/archive.7z", "half made, and more");
        writeFile(right + "/.qk-extract-x1Y2z3/item.txt", "being unpacked");
        // The name comes from FileCopy itself, so the test follows whatever form the program gives
        // its work files.
        const QString copying = QFile::decodeName(FileCopy::newWorkFileName());
        writeFile(left + "/A/" + copying, "being copied");
        // Shares the start .qk-run- with the work folder above but goes on with a word where that
        // one has a date and time, so it counts as the user's. Being written last, it also shows
        // that the changes on the left were being handled.
        writeFile(left + "/.qk-run-notes/mine.txt", "the user's own");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/.qk-run-notes/mine.txt"), QByteArray("the user's own"),
                                  kCopyTimeout);
        QTest::qWait(2500);
        QVERIFY(!QFileInfo::exists(right + run));
        QVERIFY(!QFileInfo::exists(left + "/.qk-extract-x1Y2z3"));
        QVERIFY(!QFileInfo::exists(right + "/A/" + copying));
    }

    void manySyncAndStopCyclesLeaveOnePairWatched() {
        const int before = inotifyInstances();
        for (int i = 0; i < 20; ++i) {
            JOBNODE task = SyncTask::Make(46001 + i, left, right, true, {}, {});
            const SyncTask::Started started = SyncTask::Start(task);
            QVERIFY(started.node && started.watching);
            QVERIFY(started.node->Watcher->WaitUntilWatching(10000));
            // A pair needs two instances, one for each folder. A previous pair still being watched
            // would bring the count to four.
            QVERIFY(inotifyInstances() - before <= 2);
            // Even rounds stop the sync and odd ones leave it running, so round 2 has to replace
            // the pair from round 1. Round 19 leaves its pair running as well, for the final count
            // and stop below.
            if (i % 2 == 0)
                QVERIFY(SyncTask::StopAll());
        }
        QVERIFY(inotifyInstances() - before <= 2);
        QVERIFY(SyncTask::StopAll());
        QCOMPARE(inotifyInstances(), before);
    }

    // The watched folder deleted and made anew, or moved away and back: the sync goes on with what it holds then,
    // and the log tells both turns.
    void aFolderRemovedAndMadeAgainIsSyncedAgain_data() {
        QTest::addColumn<bool>("moved");
        QTest::newRow("deleted and made anew") << false;
        QTest::newRow("moved away and back") << true;
    }
    void aFolderRemovedAndMadeAgainIsSyncedAgain() {
        QFETCH(bool, moved);
        test::useEventLogOf(QStringLiteral("desk"), QStringLiteral("ann"));
        const int before = inotifyInstances();
        const JOBNODE task = syncTask(kSyncNameCondition);
        f->store(task);
        FileSystemWatcher* watcher = f->watch(task, SyncWatchFolders(task));
        // An inotify watch is tied to the folder itself and not to its path: after a move it would
        // follow the folder to its new place, and after a deletion it is gone. Either way the path
        // has to be watched for anew.
        if (moved)
            QVERIFY(QDir().rename(left, f->path("away")));
        else
            QVERIFY(QDir(left).removeRecursively());
        const QString gone = left + QStringLiteral(" was removed or moved away; its changes are copied again when it "
                                                   "is back");
        // The folder may only come back once its loss has been noticed; returned sooner, it might
        // never be seen as gone.
        QTRY_VERIFY_WITH_TIMEOUT(test::eventLogHas(QStringLiteral("Sync"), gone), kCopyTimeout);

        if (moved) {
            writeFile(f->path("away") + "/before.txt", "made while away");
            QVERIFY(QDir().rename(f->path("away"), left));
        } else {
            // One call makes left and B together, so the return may be noticed while the folder is
            // still being filled. before.txt has to arrive all the same.
            QVERIFY(QDir().mkpath(left + "/B"));
            writeFile(left + "/B/before.txt", "made while away");
        }
        const QString first = moved ? QStringLiteral("/before.txt") : QStringLiteral("/B/before.txt");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + first), QByteArray("made while away"), kCopyTimeout);
        // Read without polling, so the return has to be logged before the first copy that follows
        // it.
        QVERIFY(test::eventLogHas(QStringLiteral("Sync"), left + QStringLiteral(" is back; its changes are copied "
                                                                                "again")));
        // And it is watched again: a later change crosses as before.
        writeFile(left + "/after.txt", "later");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(right + "/after.txt"), QByteArray("later"), kCopyTimeout);

        // Stopping while it waits for the folder's return ends the wait.
        QVERIFY(QDir(left).removeRecursively());
        // Both removals log the same text, so the second is recognised by the count reaching two.
        // Only then is the watcher known to be waiting.
        QTRY_COMPARE_WITH_TIMEOUT(test::eventLogLines().filter(gone).size(), 2, kCopyTimeout);
        watcher->StopWatching();
        QCOMPARE(watcher->RunningThreads(), 0);
        QCOMPARE(inotifyInstances(), before);
    }

    void aStoppedSyncCopiesNothing() {
        JOBNODE task = startSync(kSyncNameCondition);
        task.Incremental = false;
        // The test does not call StopWatching(); storing the task with Incremental off has to be
        // enough to keep late.txt from crossing.
        QVERIFY(UpdateJob(task, true));
        writeFile(left + "/late.txt", "x");
        QTest::qWait(2500);
        QVERIFY(!QFile::exists(right + "/late.txt"));
        // The threshold stays where it was, so late.txt remains newer than it and is not marked as
        // handled.
        QCOMPARE(RealTimeFixture::stored(task.Id).LastSyncTime, task.LastSyncTime);
    }
};

QTEST_MAIN(TestRealTimeSync)
#include "TestRealTimeSync.moc"
