// The sync task: which folder pairs are refused, what a new pair stores, how starting and stopping pairs leave the
// stored tasks, and what the first run makes of the two folders, with real files.

#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "engine/FileSystemWatcher.h"
#include "engine/SyncTask.h"
#include "platform/SpecialFolders.h"
#include "tests/engine/BackupTestSupport.h"

using namespace qk;
using namespace qk::test;

namespace {

// Follows folder pairs through their life with real files: the check that refuses a pair, Make and
// Start, the first run, and stopping. Most tests build a task with Make, start it and run a copy
// of the returned node, then compare the two folders, the stored values and the watched paths. The
// registry is read raw under a key made from the task's id, so the tests see what was stored and
// not what the job list remembers. Cleanup stops all pairs while the fixture still exists.
QString syncKey(TDateTime id) {
    return JobFixture::productKey() + QStringLiteral("\\Sync\\") + JobIdText(id);
}

// In these tests the value is 1 for a pair that has been started and 0 once it is stopped.
qint64 storedIncremental(TDateTime id) {
    return RawRegistry().value(syncKey(id), QStringLiteral("Incremental")).number;
}

// Ends the run as Cancel does, at the first file it copies.
class CancelAtFirstFile : public BackupSink {
public:
    // The sink is created before the thread, so this stays null until the setup step of the run
    // fills it in.
    backupThread* thread = nullptr;
    void showFile(const QString&, quint64, quint64) override {
        if (thread)
            thread->Terminate();
    }
};

} // namespace

class TestSyncTask : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<BackupFixture> f;

    QString desktop() const { return SpecialFolders::desktop(); }
    QString documents() const { return SpecialFolders::documents(); }

    // Starts the pair as the sync window does and runs its first run to the end.
    JOBNODE* startAndRun(JOBNODE task) {
        // Set before Start, as the first run belongs to the sync window.
        appContext().SyncRunActive = true;
        const SyncTask::Started started = SyncTask::Start(task);
        if (!started.node)
            return nullptr;
        JOBNODE queued;
        CopyJob(queued, *started.node);
        // Set by hand after CopyJob, so that the copy certainly has the left folder as the target
        // for the way back of a two-way run.
        queued.SecondDestination = started.node->SecondDestination;
        const FinishedRun run = BackupFixture::run(queued, {}, [](backupThread* t) { t->Silent = true; });
        // A failed run leaves only a warning and the node is still returned. Null means that the
        // pair did not start, so callers have to check the files to judge the run.
        if (run.result != int(JobSucceeded))
            qWarning("the first run failed");
        return started.node;
    }

private slots:
    void init() { f = std::make_unique<BackupFixture>(); }
    // Pairs are stopped first, while the folders they watch and the stored tasks are still there.
    void cleanup() {
        SyncTask::StopAll();
        f.reset();
    }

    // The entry is 0 for a pair that may be used. Otherwise it tells the cases apart: 311 for a
    // missing folder, 312 for the same folder twice, 321 for one folder inside the other.
    void pairsThatAreRefused_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<int>("entry");
        QTest::newRow("no left folder") << ""
                                        << "R" << 311;
        QTest::newRow("no right folder") << "L"
                                         << "" << 311;
        QTest::newRow("one folder twice") << "L"
                                          << "L" << 312;
        QTest::newRow("right inside left") << "L"
                                           << "L/inner" << 321;
        QTest::newRow("left inside right") << "L/inner"
                                           << "L" << 321;
        // As text, "link" and "L/inner" have nothing in common. Only after the link is resolved to
        // L does the right folder turn out to lie inside the left one.
        QTest::newRow("left reached through a link to right") << "link"
                                                              << "L/inner" << 321;
        QTest::newRow("one folder, once through a link") << "link"
                                                         << "L" << 312;
        QTest::newRow("a trailing slash") << "L/"
                                          << "L" << 312;
        // "Lx" starts with "L" but is a sibling, so a plain prefix test would refuse a good pair.
        QTest::newRow("a sibling whose name begins alike") << "L"
                                                           << "Lx" << 0;
        QTest::newRow("two folders") << "L"
                                     << "R" << 0;
    }
    void pairsThatAreRefused() {
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(int, entry);
        const QString root = f->home.path() + "/pair/";
        // The folders have to exist on disk for the link to lead anywhere; making "L/inner" also
        // makes L.
        for (const char* folder : {"L/inner", "Lx", "R"})
            QVERIFY(QDir().mkpath(root + folder));
        QVERIFY(QFile::link(root + "L", root + "link"));
        // An empty name stays empty. With the root put in front it would be a real folder, and the
        // 311 rows would test something else.
        const auto full = [&](const QString& p) { return p.isEmpty() ? p : root + p; };
        QCOMPARE(SyncTask::PairRefusal(full(left), full(right)), entry);
    }

    void aOneWayPairIsStoredAndItsFirstRunMirrorsTheLeftFolder() {
        QVERIFY(QDir().mkpath(desktop()) && QDir().mkpath(documents()));
        const QString left = desktop() + "/L";
        const QString right = documents() + "/R";
        writeFile(left + "/a.txt", "a");
        writeFile(left + "/sub/b.txt", "b");
        writeFile(left + "/.hidden", "h");
        QVERIFY(QDir().mkpath(right));
        // The entries use display names while both folders are given as full paths, so the run has
        // to resolve the names to find the files.
        const QStringList entries{"Desktop/L/a.txt", "Desktop/L/sub", "Desktop/L/.hidden"};
        // The id is a date value, day 46000 at noon, and also names the registry key of the task.
        const TDateTime id = 46000.5;
        // The right entry is passed in although the pair is one-way; the stored source list below
        // has to hold the left entries alone.
        JOBNODE* node = startAndRun(SyncTask::Make(id, left, right, false, entries, {"Documents/R/ignored"}));
        QVERIFY(node);

        RawRegistry raw;
        const QString key = syncKey(id);
        QCOMPARE(raw.value(key, "Name").text, kSyncNameCondition);
        QCOMPARE(raw.value(key, "Description").text, QStringLiteral("Sync"));
        QCOMPARE(raw.value(key, "SourceSync").text, left);
        QCOMPARE(raw.value(key, "DestinationFile").text, right);
        // The last entry has its line end too, since a reader of the list ignores text after the
        // last one.
        QCOMPARE(raw.value(key, "SourceFile").text,
                 QStringLiteral("Desktop/L/a.txt\r\nDesktop/L/sub\r\nDesktop/L/.hidden\r\n"));
        QCOMPARE(raw.value(key, "Incremental").number, 1);
        // Type 0 is never due for the minute scheduler, so the clock does not start this task.
        QCOMPARE(raw.value(key, "ScheduleType").number, 0);
        const double ran = doubleOf(raw.value(key, "LastBackupTime").bytes);
        QVERIFY(ran > id);
        // One finished run writes the same moment to all three times; later than the id, it cannot
        // be a copy of it.
        QCOMPARE(doubleOf(raw.value(key, "LastIncrementalTime").bytes), ran);
        QCOMPARE(doubleOf(raw.value(key, "LastSyncTime").bytes), ran);
        // A sync run leaves no trace as the latest backup task and none in the event log.
        QVERIFY(!raw.value(JobFixture::productKey(), "LastestTaskName").exists);
        QVERIFY(!readFile(EventLogPath()).contains(kSyncNameCondition.toUtf8()));

        QCOMPARE(filesBelow(right), filesBelow(left));
        for (const QString& file : filesBelow(left)) {
            QCOMPARE(readFile(right + "/" + file), readFile(left + "/" + file));
            // The modification time is carried over along with the content. A two-way pair goes by
            // the newer file, so a copy with a fresh time would look like a change.
            QVERIFY(sameMtime(right + "/" + file, left + "/" + file));
        }
        // A one-way pair is watched on its left folder only.
        QCOMPARE(node->Watcher->Paths(), QStringList({left}));
    }

    void oneWayFirstRunLetsTheLeftFolderWin() {
        const QString left = f->sourceRoot() + "/L";
        const QString right = f->destination();
        // The last argument is the modification time in seconds. The right file is the newer one,
        // so only a rule that ignores times lets the left version win.
        writeFile(left + "/x.txt", "left, older", 1400000000);
        writeFile(right + "/x.txt", "right, newer", 1500000000);
        QVERIFY(startAndRun(SyncTask::Make(46000.5, left, right, false, {left + "/x.txt"}, {})));
        QCOMPARE(readFile(right + "/x.txt"), QByteArray("left, older"));
    }

    void twoWayFirstRunKeepsTheNewerVersionOnBothSides() {
        const QString left = f->sourceRoot() + "/L";
        const QString right = f->destination();
        // The two files are newer on opposite sides, so one run has to copy in both directions.
        // The folder "only" exists on the right alone and has to travel back whole.
        writeFile(left + "/x.txt", "x left, older", 1400000000);
        writeFile(right + "/x.txt", "x right, newer", 1500000000);
        writeFile(left + "/y.txt", "y left, newer", 1500000000);
        writeFile(right + "/y.txt", "y right, older", 1400000000);
        writeFile(right + "/only/z.txt", "z", 1400000000);
        const JOBNODE task = SyncTask::Make(46000.5, left, right, true, {left + "/x.txt", left + "/y.txt"},
                                            {right + "/x.txt", right + "/y.txt", right + "/only"});
        // With left entries the count starts at 1; the test with an empty left folder gets -1
        // instead. The left folder becomes the second destination, the target for the way back.
        QCOMPARE(task.DualSyncFirstCount, 1);
        QCOMPARE(task.SecondDestination, left);
        JOBNODE* node = startAndRun(task);
        QVERIFY(node);
        for (const QString& side : {left, right}) {
            QCOMPARE(readFile(side + "/x.txt"), QByteArray("x right, newer"));
            QCOMPARE(readFile(side + "/y.txt"), QByteArray("y left, newer"));
        }
        QCOMPARE(readFile(left + "/only/z.txt"), QByteArray("z"));
        // A two-way pair watches both sides, because a change on either has to reach the other.
        QCOMPARE(node->Watcher->Paths(), QStringList({left, right}));
    }

    void twoWayWithAnEmptyLeftFolderCopiesTheRightOneBack() {
        const QString left = f->sourceRoot() + "/L";
        const QString right = f->destination();
        // The left folder has to exist but stay empty, so there is nothing to copy to the right
        // and only the way back has work.
        QVERIFY(QDir().mkpath(left));
        writeFile(right + "/r.txt", "r");
        const JOBNODE task = SyncTask::Make(46000.5, left, right, true, {}, {right + "/r.txt"});
        QCOMPARE(task.DualSyncFirstCount, -1);
        QVERIFY(startAndRun(task));
        QCOMPARE(readFile(left + "/r.txt"), QByteArray("r"));
        // The right folder is only read: it still holds its one file and nothing new.
        QCOMPARE(filesBelow(right), QStringList({"r.txt"}));
    }

    void aFirstRunCutShortLeavesTheTimesForTheCatchUpAtTheNextStart() {
        const QString left = f->sourceRoot() + "/L";
        const QString right = f->destination();
        // Fifty files leave plenty to copy when the run is ended at the first one.
        for (int i = 0; i < 50; ++i)
            writeFile(left + QStringLiteral("/f%1.txt").arg(i), "x");
        const TDateTime id = 46000.5;
        JOBNODE task = SyncTask::Make(id, left, right, false, {left}, {});
        appContext().SyncRunActive = true;
        const SyncTask::Started started = SyncTask::Start(task);
        QVERIFY(started.node);
        JOBNODE queued;
        CopyJob(queued, *started.node);
        auto sink = std::make_shared<CancelAtFirstFile>();
        // The setup step gives the sink its thread, without which showFile would end nothing.
        const FinishedRun run = BackupFixture::run(queued, sink, [&](backupThread* t) { sink->thread = t; });
        QVERIFY(run.terminated);
        // Fewer than 50 files shows that the run really stopped midway and did not finish before
        // the request took effect.
        QVERIFY(filesBelow(right).size() < 50);
        JOBNODE stored;
        QVERIFY(CopyJobById(id, stored));
        // A time of zero, in the job list as well as in the registry, marks the pair as never
        // synced. If a cut-short run wrote its time, the files it did not reach would pass for
        // done.
        QCOMPARE(stored.LastSyncTime, 0.0);
        RawRegistry raw;
        QCOMPARE(doubleOf(raw.value(syncKey(id), "LastSyncTime").bytes), 0.0);
        QCOMPARE(doubleOf(raw.value(syncKey(id), "LastBackupTime").bytes), 0.0);
    }

    void aBackupTaskQueuedBehindTheSyncRunLandsInItsDatedFolder() {
        const QString left = f->sourceRoot() + "/L";
        // The right folder is kept apart from the fixture's destination, where the backup goes, so
        // a file in the wrong place shows up at once.
        const QString right = f->home.path() + "/R";
        writeFile(left + "/a.txt", "a");
        writeFile(f->sourceRoot() + "/docs/d.txt", "d");
        QVERIFY(QDir().mkpath(right));
        JOBNODE* backup = f->seedTask(QStringLiteral("Daily"), {f->sourceRoot() + "/docs"}, 45000.5);
        // The backup waits in the queue before the sync run starts, so the same run has to take it
        // up afterwards.
        appContext().RunQueue.push(backup);
        QVERIFY(startAndRun(SyncTask::Make(46000.5, left, right, true, {left + "/a.txt"}, {})));
        QVERIFY(appContext().RunQueue.empty());
        JOBNODE ran;
        QVERIFY(CopyJobById(45000.5, ran));
        // The dated folder is named after the time of the run, which is known only once the backup
        // has finished and its task is read again.
        const QString run = BackupFixture::runFolderAt(f->destination(), "Daily", ran.LastBackupTime);
        QCOMPARE(readFile(PlainRunItemPath(run, f->sourceRoot() + "/docs/d.txt")), QByteArray("d"));
        // The sync run has just used both folders as targets. Neither may receive the backup's
        // files, so nothing of the pair's destinations carries over to the next task.
        QCOMPARE(filesBelow(right), QStringList({"a.txt"}));
        QVERIFY(!QFileInfo::exists(left + "/docs"));
    }

    void aNewPairStopsTheOneBeforeAndStopSyncStopsAll() {
        const QString left = f->sourceRoot() + "/L";
        const QString right = f->destination();
        QVERIFY(QDir().mkpath(left));
        // The pairs have no entries and are only started, never run: this test is about watchers
        // and stored state.
        JOBNODE first = SyncTask::Make(46000.25, left, right, true, {}, {});
        const SyncTask::Started a = SyncTask::Start(first);
        QVERIFY(a.node && a.watching);
        // Held by its own pointer, because the job list is rebuilt later and the check on this
        // watcher should not go through the old node.
        FileSystemWatcher* firstWatcher = a.node->Watcher;
        JOBNODE second = SyncTask::Make(46000.5, left, right, false, {}, {});
        const SyncTask::Started b = SyncTask::Start(second);
        QVERIFY(b.node && b.watching);
        // Starting the second pair has stopped the first one, in the registry here and in its
        // watcher below.
        QCOMPARE(storedIncremental(46000.25), 0);
        QCOMPARE(storedIncremental(46000.5), 1);
        QVERIFY(!firstWatcher->IsWatching());
        QVERIFY(b.node->Watcher->IsWatching());
        // The list rebuilt from the registry keeps each task's watcher.
        QCOMPARE(FindJobById(46000.5)->Watcher, b.node->Watcher);

        QVERIFY(SyncTask::StopAll());
        QCOMPARE(storedIncremental(46000.25), 0);
        QCOMPARE(storedIncremental(46000.5), 0);
        QVERIFY(!b.node->Watcher->IsWatching());
        // Replacing a pair and stopping all of them has to work without showing the user a
        // message.
        QVERIFY(f->dialogs.texts().isEmpty());
    }
};

QTEST_MAIN(TestSyncTask)
#include "TestSyncTask.moc"
