// The size counters: what a source list counts, big files for the FAT32 warning, the recount of a run, and the
// dispatcher that runs one count at a time for the task wizard and the sync window.

#include "engine/arThread.h"
#include "engine/calThread.h"
#include "engine/reCalThread.h"
#include "tests/engine/BackupTestSupport.h"

#include <unistd.h>

using namespace qk;
using namespace qk::test;

namespace {

// A file of the size without its blocks: counting reads sizes only.
void sparseFile(const QString& path, qint64 size) {
    // truncate() works on an existing file only, so an empty one is written first.
    writeFile(path, QByteArray());
    // A failed QCOMPARE returns from this helper only; the calling test is marked as failed but
    // runs on.
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), size), 0);
}

// Records what a count reports to its requester, so that tests can compare starts with finishes
// and read the totals as text, files first and then bytes.
class Requester : public SizeRequester {
public:
    void calculationStarted() override { ++started; }
    void CalculationDone() override { ++done; }
    void showTotals(int files, quint64 size) override { shown << QStringLiteral("%1 %2").arg(files).arg(size); }
    int started = 0;
    int done = 0;
    QStringList shown;
};

} // namespace

class TestSizeCount : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;

private slots:
    void init() { f = std::make_unique<BackupFixture>(); }
    // The slots hold plain pointers to requesters on the stack of a test. They are cleared after
    // each test so that none outlives its object.
    void cleanup() {
        SetSizeRequester(SizeRequesterSlot::Wizard, nullptr);
        SetSizeRequester(SizeRequesterSlot::Sync, nullptr);
        f.reset();
    }

    void countsFilesFoldersAndBytes() {
        const QString src = f->sourceRoot();
        writeFile(src + "/a/one.txt", "12345");
        writeFile(src + "/a/b/two.txt", "123");
        writeFile(src + "/single.txt", "1");
        // The link points back to the folder that contains it. A counter that followed it would
        // walk in circles, so it has to count as a single file.
        QVERIFY(QFile::link(src + "/a", src + "/a/b/link"));
        SourceCounter counter;
        const QString list =
            src + "/a\r\n" + src + "/single.txt\r\n" + f->home.path() + "/missing\r\n" + src + "/a/b/two.txt";
        // The bytes are 5 + 3 + 1 = 9: the link and the missing path add none, and two.txt is
        // counted through its folder only.
        const SourceTotals totals = counter.CountSources(list);
        // The folder a and b, the two files and the link below a, the single file; the last entry has no line end.
        QCOMPARE(totals.folders, 2);
        QCOMPARE(totals.files, 4);
        QCOMPARE(totals.size, quint64(9));
    }

    // The limit applies to each file, not to the sum: ten files of 500 MiB make 5000 MiB, more
    // than 4096, and still none is big. Exactly 4 GiB is already big, one byte less is not.
    void bigFilesAreCountedFromFourGiB_data() {
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<int>("big");
        QTest::newRow("one of 5 GiB") << QList<qint64>{5LL << 30} << 1;
        QTest::newRow("ten of 500 MiB") << QList<qint64>(10, 500LL << 20) << 0;
        QTest::newRow("exactly 4 GiB") << QList<qint64>{4LL << 30} << 1;
        QTest::newRow("a byte less") << QList<qint64>{(4LL << 30) - 1} << 0;
    }
    void bigFilesAreCountedFromFourGiB() {
        QFETCH(QList<qint64>, sizes);
        QFETCH(int, big);
        for (int i = 0; i < sizes.size(); ++i)
            sparseFile(f->sourceRoot() + QStringLiteral("/f%1.bin").arg(i), sizes[i]);
        // The counter is global. Starting from 7 shows that a count resets it; if it only added,
        // the first row would end at 8.
        BigFileCount = 7;
        SourceCounter().CountSources(f->sourceRoot() + "\r\n");
        QCOMPARE(BigFileCount.load(), big);
    }

    void theRecountOfARunLeavesOutItsDestination() {
        writeFile(f->sourceRoot() + "/a.txt", "abc");
        // The file is listed by itself and also lies in the listed folder, so it would be counted
        // twice without the containment rule.
        JOBNODE* task = f->seedTask("Home", {f->sourceRoot(), f->sourceRoot() + "/a.txt"});
        task->DestinationFile = f->sourceRoot() + "/backup";
        writeFile(task->DestinationFile + "/Home/old/x.txt", "earlier run");
        const SourceTotals totals = SourceCounter().CountRun(*task, false);
        QCOMPARE(totals.files, 1);
        QCOMPARE(totals.size, quint64(3));
        // The source holds the destination, which the run never enters; the contained file entry is counted once.
        QCOMPARE(totals.folders, 1);
    }

    void theRecountOfVanishedSourcesIsZero() {
        JOBNODE* task = f->seedTask("Gone", {f->home.path() + "/gone"});
        const SourceTotals totals = SourceCounter().CountRun(*task, false);
        QCOMPARE(totals.files + totals.folders, 0);
        QCOMPARE(totals.size, quint64(0));
    }

    void recountThreadReportsOnTheGuiThread() {
        writeFile(f->sourceRoot() + "/a.txt", "abcd");
        JOBNODE* task = f->seedTask("T", {f->sourceRoot()});
        auto* thread = new reCalculatingThread;
        // The thread counts on its own copy of the task, which has to be filled before Start.
        CopyJob(thread->Task, *task);
        QStringList order;
        bool onGui = false;
        // Both callbacks are set before Start and capture locals by reference, so the test has to
        // stay in this function until they have run.
        thread->CloseWaitBox = [&] { order << "close"; };
        thread->ReportRecount = [&](int files, int folders, quint64 size) {
            onGui = QThread::currentThread() == qApp->thread();
            order << QStringLiteral("%1 %2 %3").arg(files).arg(folders).arg(size);
        };
        thread->Start();
        // QTRY_COMPARE keeps the event loop turning, which calls handed to the GUI thread need.
        // The wait box closes before the report of one file, one folder (the source itself) and 4
        // bytes.
        QTRY_COMPARE(order, QStringList({"close", "1 1 4"}));
        QVERIFY(onGui);
    }

    void theDispatcherRunsOneCountAtATime() {
        writeFile(f->sourceRoot() + "/one/a.txt", "a");
        writeFile(f->sourceRoot() + "/two/b.txt", "bb");
        Requester wizard;
        SetSizeRequester(SizeRequesterSlot::Wizard, &wizard);
        // The queue takes addresses, so both requests have to live until their counts are done.
        CALSTURCT first{f->sourceRoot() + "/one\r\n"};
        CALSTURCT second{f->sourceRoot() + "/two\r\n"};
        wizard.SizeRequestQueue.push(&first);
        wizard.SizeRequestQueue.push(&second);
        // Both requests are queued before the dispatcher starts, so the second has to wait for the
        // first.
        auto* arranger = new arrangeThread;
        arranger->Start();
        QTRY_COMPARE_WITH_TIMEOUT(wizard.done, 2, 10000);
        arranger->Terminate();
        QCOMPARE(wizard.started, 2);
        QCOMPARE(wizard.shown.last(), QStringLiteral("1 2"));
        // The edited job holds the totals of the last count, not a sum: b.txt alone gives 1 file
        // and 2 bytes, while both folders together would give 2 and 3.
        QCOMPARE(EditedJob.FileCount, 1);
        QCOMPARE(EditedJob.TotalSize, 2);
        QCOMPARE(EditedJob.FolderCount, 1);
        QVERIFY(CalcSlot == nullptr);
    }

    void aBusySlotStopsTheRunningCount() {
        Requester sync;
        SetSizeRequester(SizeRequesterSlot::Sync, &sync);
        CALSTURCT request{f->sourceRoot() + "\r\n"};
        sync.SizeRequestQueue.push(&request);
        arrangeThread dispatcher;
        // This thread is never started; it only occupies the slot, so the test decides when the
        // running count ends.
        calculatingThread running;
        CalcSlot = &running;
        appContext().StopCalculation = false;
        // With the slot taken, the dispatcher only asks the running count to stop. The request
        // stays in the queue and its requester hears nothing yet. Calling the step directly,
        // without starting the dispatcher thread, keeps the order fixed.
        dispatcher.StartNextCalculation();
        QVERIFY(appContext().StopCalculation);
        QCOMPARE(sync.started, 0);
        QCOMPARE(sync.SizeRequestQueue.size(), size_t(1));
        // Emptying the slot stands for the end of the stopped count; the next call then starts the
        // request that was left waiting.
        CalcSlot = nullptr;
        dispatcher.StartNextCalculation();
        QCOMPARE(sync.started, 1);
        QTRY_COMPARE(sync.done, 1);
    }
};

QTEST_GUILESS_MAIN(TestSizeCount)
#include "TestSizeCount.moc"
