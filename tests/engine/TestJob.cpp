/*
 * Tests the in-memory task list and the calls that change it: appending, unlinking, deleting,
 * sorting, lookups by name or Id, and updates that also reach the registry. init builds a
 * JobFixture before each test and cleanup drops it; the tests then work on the global JobListHead
 * and CurrentJob. A test usually fills the list through addJob, runs one list function, and checks
 * the names with listedNames and the links with linksAreConsistent. CurrentJob is a cursor that
 * lookups move, even when they fail, so the order of calls inside a test matters.
 */
#include "engine/FileSystemWatcher.h"
#include "engine/JobStore.h"
#include "core/SyncNames.h"
#include "tests/engine/JobTestSupport.h"

#include <QtTest>
#include <atomic>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

// Goes into the list only: nothing is saved to the registry, so a task made here has no key until
// a later call writes one. The returned pointer is the list's own node, not the local record, and
// the cursor ends on it.
JOBNODE* addJob(const QString& name, double id) {
    JOBNODE fields;
    fields.Name = name;
    fields.Id = id;
    return AppendJobNode(fields);
}

QStringList listedNames() {
    QStringList names;
    for (const JOBNODE& job : JobListSnapshot())
        names << job.Name;
    return names;
}

// Walks the links themselves, both ways, so a broken Prev or Next shows.
bool linksAreConsistent() {
    std::lock_guard guard(JobListLock);
    if (!JobListHead)
        return true;
    // The ends of the list point at themselves instead of at null: the first node's Prev is the
    // first node, the last node's Next is the last. A single node therefore passes both rules and
    // skips the loop below.
    if (JobListHead->Prev != JobListHead)
        return false;
    for (JOBNODE* node = JobListHead; node->Next != node; node = node->Next) {
        if (node->Next->Prev != node)
            return false;
    }
    return true;
}

} // namespace

class TestJob : public QObject {
    Q_OBJECT

    std::unique_ptr<JobFixture> f;

private slots:
    // make_unique builds the new fixture before the assignment would drop an old one, so cleanup
    // has to empty f after each test or two fixtures would be alive at once.
    void init() { f = std::make_unique<JobFixture>(); }
    void cleanup() { f.reset(); }

    void appendToAnEmptyListMakesTheOnlyNode() {
        JOBNODE* node = addJob("A", 1);
        QVERIFY(node);
        QCOMPARE(JobListHead, node);
        QCOMPARE(CurrentJob, node);
        QCOMPARE(node->Prev, node);
        QCOMPARE(node->Next, node);
    }

    // Appends always go to the end, wherever the cursor stands, so no node drops out of the list.
    void insertAppendsAtTheEndWhereverTheCursorIs() {
        addJob("A", 1);
        addJob("B", 2);
        addJob("C", 3);
        // Puts the cursor on the first of three nodes; an insert placed relative to the cursor
        // would land after A and show up in the checks below.
        QVERIFY(FindJobByName("A"));
        QVERIFY(InsertJobNode(4));
        QCOMPARE(JobListSnapshot().size(), 4);
        QCOMPARE(CurrentJob->Id, 4.0);
        QCOMPARE(CurrentJob->Next, CurrentJob);
        QVERIFY(linksAreConsistent());
    }

    void unlinkCurrentJob_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("cursorAfter");
        QTest::addColumn<QStringList>("left");
        // The cursor moves to the node after the removed one, back to the one before when the last
        // goes, and to null when the list becomes empty.
        QTest::newRow("first of three") << 3 << "A"
                                        << "B" << QStringList{"B", "C"};
        QTest::newRow("middle of three") << 3 << "B"
                                         << "C" << QStringList{"A", "C"};
        QTest::newRow("last of three") << 3 << "C"
                                       << "B" << QStringList{"A", "B"};
        QTest::newRow("only node") << 1 << "A"
                                   << "" << QStringList{};
    }
    void unlinkCurrentJob() {
        QFETCH(int, count);
        QFETCH(QString, removed);
        QFETCH(QString, cursorAfter);
        QFETCH(QStringList, left);
        for (int i = 0; i < count; ++i)
            addJob(QString(QChar('A' + i)), i + 1);
        QVERIFY(FindJobByName(removed));
        UnlinkCurrentJob();
        QCOMPARE(listedNames(), left);
        QVERIFY(linksAreConsistent());
        QCOMPARE(CurrentJob ? CurrentJob->Name : QString(), cursorAfter);
        QCOMPARE(JobListHead == nullptr, left.isEmpty());
    }

    void deleteByNameRemovesTaskKeyAndWatch() {
        addJob("A", 1);
        JOBNODE fields;
        fields.Name = "Daily";
        fields.Id = 42005.5;
        // The record and the list node made from it share one watcher, so fields.Watcher still
        // shows its state after the node is gone.
        fields.Watcher = FileSystemWatcher::create(fields.Id);
        fields.Watcher->AddPath("/home/ann");
        QVERIFY(fields.Watcher->StartWatching());
        AppendJobNode(fields);
        addJob("C", 3);
        QVERIFY(SaveCurrentJob(fields));
        QVERIFY(Registry().keyExists(JobKeyPath(fields)));

        // Deleting wants the exact spelling, unlike FindJobByName, which finds Daily when asked
        // for DAILY.
        QVERIFY(!DeleteJobByName("DAILY"));
        QCOMPARE(listedNames(), QStringList({"A", "Daily", "C"}));

        QVERIFY(DeleteJobByName("Daily"));
        QCOMPARE(listedNames(), QStringList({"A", "C"}));
        // Deleting the middle task leaves the cursor on A, whereas UnlinkCurrentJob on a middle
        // node moves it to the following one.
        QCOMPARE(CurrentJob->Name, QStringLiteral("A"));
        QVERIFY(!Registry().keyExists(JobKeyPath(fields)));
        QVERIFY(!fields.Watcher->IsWatching());
        QCOMPARE(fields.Watcher->Paths(), QStringList());
        QCOMPARE(f->dialogs.texts(), QStringList());
    }

    void deletingTheFirstMovesHeadAndCursorToTheNext() {
        addJob("A", 1);
        addJob("B", 2);
        QVERIFY(DeleteJobByName("A"));
        QCOMPARE(JobListHead->Name, QStringLiteral("B"));
        QCOMPARE(CurrentJob, JobListHead);
        QVERIFY(linksAreConsistent());
    }

    void aTaskWhoseKeyCannotBeDeletedIsStillRemoved() {
        // Appended but never saved, so there is no key to delete. The call still returns true and
        // unlinks the node, and the missing key only shows as one message naming the task.
        addJob("Unsaved", 7);
        QVERIFY(DeleteJobByName("Unsaved"));
        QVERIFY(JobListHead == nullptr);
        QVERIFY(CurrentJob == nullptr);
        QCOMPARE(f->dialogs.texts(), QStringList{"W131\r\n- Unsaved"});
    }

    void findByNameIgnoresCase() {
        addJob("Weekly", 1);
        addJob("Daily", 2);
        addJob("Monthly", 3);
        JOBNODE* found = FindJobByName("DAILY");
        QVERIFY(found);
        QCOMPARE(found->Name, QStringLiteral("Daily"));
        QCOMPARE(CurrentJob, found);
        // A failed search has walked the whole list and leaves the cursor on the last node, here
        // Monthly, not on the earlier match.
        QVERIFY(!FindJobByName("Yearly"));
        QCOMPARE(CurrentJob->Name, QStringLiteral("Monthly"));
    }

    // Ids that agree in their 15 significant digits are one task, the last node included.
    void lookupsByIdCompareTheIdTexts() {
        // Written with 15 significant digits, 42005.50000000001 becomes 42005.5, the same text as
        // asked, although the doubles differ. B is the last node, which a walk that stops one
        // short would miss.
        const double stored = 42005.50000000001;
        const double asked = 42005.5;
        QVERIFY(stored != asked);
        addJob("A", 1);
        addJob("B", stored);
        QVERIFY(FindJobByName("A"));
        QVERIFY(JobExists(asked));
        QCOMPARE(CurrentJob->Name, QStringLiteral("B"));
        QVERIFY(FindJobById(asked));
        JOBNODE copy;
        QVERIFY(CopyJobById(asked, copy));
        QCOMPARE(copy.Name, QStringLiteral("B"));
        QVERIFY(copy.Prev == nullptr && copy.Next == nullptr);
        QVERIFY(!JobExists(2));
        QCOMPARE(CurrentJob->Name, QStringLiteral("B"));
    }

    void sortJobList_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<int>>("numbers"); // result, created time or last backup time, by key
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("by name") << 0 << QStringList{"beta", "Alpha", "alpha2"} << QList<int>{0, 0, 0}
                                 << QStringList{"Alpha", "alpha2", "beta"};
        // Without case, same and SAME are equal, so they stay in input order. A case-sensitive
        // sort would put SAME first, ahead even of a.
        QTest::newRow("equal names keep their order")
            << 0 << QStringList{"b", "same", "SAME", "a"} << QList<int>{0, 0, 0, 0}
            << QStringList{"a", "b", "same", "SAME"};
        // Higher result codes come first: 0, 1, 2, 1 becomes 2, 1, 1, 0, with ok ahead of ok2 as
        // in the input.
        QTest::newRow("by result") << 1 << QStringList{"never", "ok", "failed", "ok2"} << QList<int>{0, 1, 2, 1}
                                   << QStringList{"failed", "ok", "ok2", "never"};
        QTest::newRow("by creation, newest first")
            << 2 << QStringList{"old", "new", "mid"} << QList<int>{1, 3, 2} << QStringList{"new", "mid", "old"};
        QTest::newRow("by last run, newest first")
            << 3 << QStringList{"old", "new", "mid"} << QList<int>{1, 3, 2} << QStringList{"new", "mid", "old"};
        QTest::newRow("unknown key") << 9 << QStringList{"b", "a"} << QList<int>{0, 0} << QStringList{"b", "a"};
    }
    void sortJobList() {
        QFETCH(int, key);
        QFETCH(QStringList, names);
        QFETCH(QList<int>, numbers);
        QFETCH(QStringList, sorted);
        for (int i = 0; i < names.size(); ++i) {
            JOBNODE fields;
            fields.Id = i + 1;
            fields.Name = names[i];
            fields.Result = quint8(numbers[i]);
            fields.CreatedTime = numbers[i];
            fields.LastBackupTime = numbers[i];
            AppendJobNode(fields);
        }
        JOBNODE* cursor = FindJobByName(names.first());
        RefreshJobList(key);
        QCOMPARE(listedNames(), sorted);
        QVERIFY(linksAreConsistent());
        // Compared as a pointer: in the first row beta moves from the front to the end, and
        // CurrentJob has to stay the same node.
        QCOMPARE(CurrentJob, cursor);
    }

    void theListViewNeverShowsReservedNames() {
        addJob("beta", 1);
        addJob(kDualSyncNameCondition, 2);
        addJob("alpha", 3);
        QStringList shown{"stale"};
        SetJobListView([&](const QStringList& names) { shown = names; });
        RefreshJobList(SortByName);
        // The function holds a reference to the local shown, so it has to be removed before the
        // test returns.
        SetJobListView({});
        QCOMPARE(shown, QStringList({"alpha", "beta"}));
        QCOMPARE(JobListSnapshot().size(), 3);
    }

    void setJobLastBackupStoresTheRun() {
        addJob("A", 1);
        addJob("B", 2);
        QVERIFY(SetJobLastBackup(1, 45000.25, JobSucceeded));
        JOBNODE job;
        QVERIFY(CopyJobById(1, job));
        QCOMPARE(job.LastBackupTime, 45000.25);
        QCOMPARE(job.LastIncrementalTime, 45000.25);
        QCOMPARE(job.LastSyncTime, 45000.25);
        QCOMPARE(job.Result, quint8(JobSucceeded));
        const RawRegistry raw;
        const QString key = BackupKeyPath() + "\\1";
        QCOMPARE(raw.value(key, "Result").number, 1);
        QCOMPARE(doubleOf(raw.value(key, "LastSyncTime").bytes), 45000.25);
        QCOMPARE(raw.valueCount(BackupKeyPath() + "\\2"), 0);
    }

    void setJobLastBackupOfAnUnknownIdChangesNothing() {
        addJob("A", 1);
        QVERIFY(!SetJobLastBackup(5, 45000.25, JobSucceeded));
        QCOMPARE(JobListSnapshot().first().Result, quint8(JobNeverRun));
        Registry registry;
        QVERIFY(registry.openKey(BackupKeyPath(), false));
        QCOMPARE(registry.getKeyNames(), QStringList());
    }

    void updateJobCopiesTheRecordAndSharesItsWatcher() {
        addJob("A", 1);
        addJob("Old name", 2);
        addJob("C", 3);
        EditedJob = JOBNODE();
        EditedJob.Id = 2;
        EditedJob.Name = "New name";
        EditedJob.DestinationFile = "/media/stick";
        EditedJob.Watcher = FileSystemWatcher::create(2);
        // The name has changed, so the task can only be matched by its Id, 2; it keeps its place
        // between A and C.
        QVERIFY(UpdateJob(EditedJob, true));
        QCOMPARE(listedNames(), QStringList({"A", "New name", "C"}));
        QVERIFY(linksAreConsistent());
        QCOMPARE(FindJobById(2)->Watcher, EditedJob.Watcher);
        QCOMPARE(RawRegistry().value(BackupKeyPath() + "\\2", "Name").text, QStringLiteral("New name"));
    }

    void updateJobCountsTakesOnlyTheCounts() {
        addJob("A", 1);
        JOBNODE counts;
        counts.Id = 1;
        counts.Name = "ignored";
        counts.FolderCount = 3;
        counts.FileCount = 40;
        // The size is stored as two 32-bit halves: 5 shifted by 32 bits leaves 0 in the low half
        // and 5 in TotalSizeHigh.
        counts.TotalSize = qint64(5) << 32;
        QVERIFY(UpdateJobCounts(counts));
        const JOBNODE job = JobListSnapshot().first();
        QCOMPARE(job.Name, QStringLiteral("A"));
        QCOMPARE(job.FolderCount, 3);
        QCOMPARE(job.FileCount, 40);
        QCOMPARE(job.TotalSize, qint64(5) << 32);
        QCOMPARE(RawRegistry().value(BackupKeyPath() + "\\1", "TotalSizeHigh").number, 5);
    }

    // A run stores its result on its own thread while the main thread moves the cursor: only the run's task is
    // written, never the task the cursor happens to show.
    void aSaveOnAnotherThreadWritesItsOwnTask() {
        addJob("Run", 1);
        addJob("Other", 2);
        std::atomic<bool> done{false};
        std::thread runner([&] {
            for (int i = 0; i < 40; ++i)
                SetJobLastBackup(1, 45000 + i, JobSucceeded);
            done = true;
        });
        // Keeps moving the cursor to task 2 while the other thread saves task 1. A save that went
        // through CurrentJob could leave values under key 2; the last pass, i = 39, leaves 45039
        // under key 1.
        while (!done)
            FindJobByName("Other");
        runner.join();
        QCOMPARE(RawRegistry().valueCount(BackupKeyPath() + "\\2"), 0);
        QCOMPARE(doubleOf(RawRegistry().value(BackupKeyPath() + "\\1", "LastBackupTime").bytes), 45039.0);
    }

    void runningJobIsACopy() {
        addJob("A", 1);
        QVERIFY(CopyJobById(1, RunningJob));
        RunningJob.Name = "changed";
        QCOMPARE(JobListSnapshot().first().Name, QStringLiteral("A"));
        QVERIFY(RunningJob.Next == nullptr);
    }

    void resultText_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("never run") << 0 << "";
        QTest::newRow("success") << 1 << "W32";
        QTest::newRow("failure") << 2 << "W33";
        QTest::newRow("unknown") << 7 << "";
    }
    void resultText() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QCOMPARE(ResultText(code), text);
        bool free = false;
        // The lock is tried from a second thread because the owner of a mutex cannot test it this
        // way: a recursive mutex would let it in again, and a plain one makes the call undefined.
        // Joining at once makes free ready to read.
        std::thread([&] {
            free = JobListLock.try_lock();
            if (free)
                JobListLock.unlock();
        }).join();
        QVERIFY(free);
    }
};

QTEST_GUILESS_MAIN(TestJob)
#include "TestJob.moc"
