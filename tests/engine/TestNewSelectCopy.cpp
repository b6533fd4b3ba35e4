// The copier of newly added items: queued requests are copied one by one into the latest run, files and whole
// folders, under a new name when the place is taken.

#include "core/AppContext.h"
#include "engine/incNSCT.h"
#include "tests/engine/RealTimeTestSupport.h"

using namespace qk;
using namespace qk::test;

// Tests incNewSelectCopyThread from two sides: the static CopyItem is called directly with a
// source and a wanted place, and a running copier takes CopyRequest pointers from the queue in
// appContext(). Each test starts from a new fixture with the same small tree under src. The queue
// belongs to the application context and outlives the fixture, so cleanup() has to empty it.
class TestNewSelectCopy : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RealTimeFixture> f;

    void makeSources() {
        writeFile(f->path("src/report.txt"), "report");
        writeFile(f->path("src/Photos/a.jpg"), "a");
        writeFile(f->path("src/Photos/trip/b.jpg"), "b");
        // An old fixed time gives the folder case something to compare: a copy stamped with the
        // moment of copying could not match it.
        setModified(f->path("src/Photos/trip/b.jpg"), EncodeDateTime(2020, 5, 5, 5, 5, 4));
    }

private slots:
    void init() {
        f = std::make_unique<RealTimeFixture>();
        makeSources();
    }
    void cleanup() {
        // The queue holds owning raw pointers. Requests a terminated copier left behind, three in
        // the thread test, would otherwise leak and reach the next test's copier.
        while (auto request = appContext().CopyQueue.pop())
            delete *request;
        f.reset();
    }

    void itemsAreCopiedUnderAFreeName_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("copied");
        QTest::newRow("file") << "src/report.txt" << QStringList() << "run/src/report.txt";
        // Numbering starts at 2 and goes before the extension: report.txt and report (2).txt are
        // taken, so the copy becomes report (3).txt.
        QTest::newRow("file, name taken twice")
            << "src/report.txt" << QStringList({"run/src/report.txt", "run/src/report (2).txt"})
            << "run/src/report (3).txt";
        QTest::newRow("folder") << "src/Photos" << QStringList() << "run/src/Photos";
        QTest::newRow("folder, name taken") << "src/Photos" << QStringList({"run/src/Photos/"}) << "run/src/Photos (2)";
    }
    void itemsAreCopiedUnderAFreeName() {
        QFETCH(QString, source);
        QFETCH(QStringList, taken);
        QFETCH(QString, copied);
        for (const QString& item : taken) {
            if (item.endsWith('/'))
                QDir().mkpath(f->path(item));
            else
                writeFile(f->path(item), "earlier");
        }
        QCOMPARE(incNewSelectCopyThread::CopyItem(f->path(source), f->path("run/" + source)), 0);
        const QString copy = f->path(copied);
        if (QFileInfo(f->path(source)).isDir()) {
            QCOMPARE(readFile(copy + "/a.jpg"), QByteArray("a"));
            QCOMPARE(readFile(copy + "/trip/b.jpg"), QByteArray("b"));
            QCOMPARE(modifiedNs(copy + "/trip/b.jpg"), modifiedNs(f->path(source) + "/trip/b.jpg"));
        } else {
            QCOMPARE(readFile(copy), QByteArray("report"));
        }
        for (const QString& item : taken)
            if (!item.endsWith('/'))
                QCOMPARE(readFile(f->path(item)), QByteArray("earlier"));
    }

    void theThreadWorksOffTheQueueUntilTerminated() {
        SafeQueue<CopyRequest*>& queue = appContext().CopyQueue;
        for (int i = 0; i < 3; ++i)
            queue.push(new CopyRequest{f->path("src/report.txt"), f->path("run/r%1.txt").arg(i)});
        incNewSelectCopyThread copier;
        copier.Start();
        QTRY_VERIFY_WITH_TIMEOUT(queue.empty(), 5000);
        // An empty queue only shows that the last request was taken, not that its copy is
        // finished, so the last file is awaited as well.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(f->path("run/r2.txt")), 5000);
        QVERIFY(QFile::exists(f->path("run/r0.txt")) && QFile::exists(f->path("run/r1.txt")));

        // Once told to end, what is still queued stays there.
        copier.Terminate();
        // The thread must have ended before the next pushes, or its last round could still take
        // one of the three requests.
        copier.WaitFor();
        for (int i = 3; i < 6; ++i)
            queue.push(new CopyRequest{f->path("src/report.txt"), f->path("run/r%1.txt").arg(i)});
        QTest::qWait(incNewSelectCopyThread::kPauseMs * 2);
        QCOMPARE(queue.size(), size_t(3));
        QVERIFY(!QFile::exists(f->path("run/r3.txt")));
    }

    void aCopyIntoTheFolderItselfStopsAtTheCopy() {
        // The target lies inside the source, so a walk that entered its own output would nest
        // src/run/src without end.
        QCOMPARE(incNewSelectCopyThread::CopyItem(f->path("src"), f->path("src/run/src")), 0);
        QCOMPARE(readFile(f->path("src/run/src/Photos/trip/b.jpg")), QByteArray("b"));
        QVERIFY(!QDir(f->path("src/run/src/run/src")).exists());
    }
};

QTEST_MAIN(TestNewSelectCopy)
#include "TestNewSelectCopy.moc"
