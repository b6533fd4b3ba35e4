// The event log: line layout, folders, reserved tags, failures, appends from several threads.

#include "core/AppContext.h"
#include "core/Log.h"
#include "platform/Clock.h"
#include "platform/SpecialFolders.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtTest>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace qk;

namespace {

// Writes events through WriteEventLog and compares the raw bytes that reach the log file or, when
// the log cannot be written, standard error. Each test gets its own temporary home, a fixed
// computer and user name that decide the log's path, and a clock stopped at one moment, so whole
// lines can be compared literally. The failure tests swap the process's standard error for a
// temporary file and put it back before they check anything. A log that cannot be opened reads as
// empty here, so a missing file fails a comparison of contents.
QByteArray logBytes() {
    QFile file(EventLogPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestLog : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        test::useEventLogOf(QStringLiteral("desk"), QStringLiteral("ann"));
        // 21:05:07 lies in the afternoon, so the expected stamp 09:05:07-PM also covers the
        // twelve-hour form.
        Clock::setSource([] { return EncodeDateTime(2015, 3, 4, 21, 5, 7); });
    }
    void cleanup() {
        // The clock source is shared by the whole process; an empty one ends the fixed time.
        Clock::setSource({});
        m_home.reset();
    }

    void writesOneLinePerEvent() {
        WriteEventLog(QString(), QStringLiteral("Started"));
        WriteEventLog(QStringLiteral("Photos"), QStringLiteral("Backup finished"));
        QCOMPARE(EventLogPath(), SpecialFolders::appData() + QStringLiteral("/Quillmere Kavra/log/desk/ann_log.txt"));
        // A line is stamp, tab, tag, two tabs, text and CR LF. An empty tag keeps its place, which
        // is why three tabs stand in a row in the first line.
        QCOMPARE(logBytes(), QByteArray("2015/03/04 09:05:07-PM\t\t\tStarted\r\n"
                                        "2015/03/04 09:05:07-PM\tPhotos\t\tBackup finished\r\n"));
        // The folders are open to their owner alone and the file is readable and writable by its
        // owner alone, since the log names what the user backs up.
        QCOMPARE(test::fileMode(SpecialFolders::appData() + QStringLiteral("/Quillmere Kavra")), 0700);
        QCOMPARE(test::fileMode(SpecialFolders::appData() + QStringLiteral("/Quillmere Kavra/log/desk")), 0700);
        QCOMPARE(test::fileMode(EventLogPath()), 0600);
    }

    void reservedSyncTagsWriteNothing_data() {
        QTest::addColumn<QString>("tag");
        QTest::newRow("one way") << "SyncNameCondition";
        QTest::newRow("reverse") << "ReverseSyncNameCondition";
        QTest::newRow("both ways") << "DualSyncNameCondition";
    }
    void reservedSyncTagsWriteNothing() {
        QFETCH(QString, tag);
        WriteEventLog(tag, QStringLiteral("copied"));
        // The home is new for each row, so a reserved tag must not even create the file.
        QVERIFY(!QFile::exists(EventLogPath()));
    }

    void textOutsideLatin1IsKept() {
        WriteEventLog(QStringLiteral("Фото"), QStringLiteral("备份完成"));
        QVERIFY(QString::fromUtf8(logBytes()).contains(QStringLiteral("\tФото\t\t备份完成\r\n")));
    }

    // An unwritable log is told once a session, in a box nobody waits for; every line it loses goes to standard
    // error, and a worker writing lines goes on while the GUI thread is busy elsewhere.
    void anUnwritableLogIsNoticedOnceAndHoldsNoWorker() {
        test::DialogRecorder dialogs;
        // A plain file in the folder's place makes creating the log folder fail even for root,
        // whom missing write permission would not stop.
        QFile blocker(SpecialFolders::appData() + QStringLiteral("/Quillmere Kavra"));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QTemporaryFile errors;
        QVERIFY(errors.open());
        // The duplicate keeps the real standard error reachable while descriptor 2 points to the
        // temporary file.
        const int savedStderr = ::dup(STDERR_FILENO);
        ::dup2(errors.handle(), STDERR_FILENO);
        // Written by the worker and read by this thread at the same time, hence atomic.
        std::atomic<bool> workerDone{false};
        std::thread worker([&] {
            for (int i = 0; i < 16; ++i)
                WriteEventLog(QStringLiteral("Docs"), QStringLiteral("lost %1").arg(i));
            workerDone = true;
        });
        // No event is served meanwhile: a worker that waited for a box would never get done.
        for (int i = 0; i < 500 && !workerDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Taken after at most 500 waits of 10 ms and before QTRY_VERIFY, which serves events and
        // could release a worker that had been waiting for a box.
        const bool doneAlone = workerDone;
        QTRY_VERIFY(workerDone);
        worker.join();
        WriteEventLog(QString(), QStringLiteral("lost on the GUI thread"));
        // Serves events for a moment, so that a second box still in the queue would be recorded
        // and counted.
        QTest::qWait(100);
        // Text still in the buffer has to go out before descriptor 2 is switched back, or it would
        // miss the temporary file.
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        // The checks start only now because a failing one leaves the function at once, which would
        // leave standard error redirected.
        QVERIFY(doneAlone);
        // Seventeen lines were lost, sixteen by the worker and one here, yet only one box was
        // asked for.
        QCOMPARE(dialogs.requests().size(), 1);
        QCOMPARE(dialogs.requests().first().caption, QStringLiteral("Error"));
        QCOMPARE(dialogs.requests().first().icon, Dialogs::Icon::Error);
        // Opened again by name to read from the start: the redirected descriptor shares its file
        // position with errors, which now stands at the end.
        QFile reread(errors.fileName());
        QVERIFY(reread.open(QIODevice::ReadOnly));
        const QByteArray written = reread.readAll();
        for (int i = 0; i < 16; ++i)
            QVERIFY2(written.contains(QStringLiteral("\tDocs\t\tlost %1\r\n").arg(i).toUtf8()), written.constData());
        QVERIFY(written.contains("lost on the GUI thread"));
    }

    // Before the program knows its data folder a line goes to standard error, never to a folder at the root.
    void withoutADataFolderTheLineGoesToStandardError() {
        test::DialogRecorder dialogs;
        appContext().AppDataPath.clear();
        // The process id makes the name unique, so a folder found at the root below can only come
        // from this run.
        appContext().ComputerName = QStringLiteral("no-data-folder-%1").arg(::getpid());
        QTemporaryFile errors;
        QVERIFY(errors.open());
        const int savedStderr = ::dup(STDERR_FILENO);
        ::dup2(errors.handle(), STDERR_FILENO);
        WriteEventLog(QString(), QStringLiteral("Program closed"));
        std::fflush(stderr);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        const QString rootLog = QStringLiteral("/Quillmere Kavra/log/") + appContext().ComputerName;
        // Remembered before the clean-up, and checked after it, so that a failing test leaves
        // nothing behind at the root.
        const bool wroteAtRoot = QFileInfo::exists(rootLog);
        QDir(rootLog).removeRecursively();
        QDir().rmdir(QStringLiteral("/Quillmere Kavra/log")); // only when left empty
        QDir().rmdir(QStringLiteral("/Quillmere Kavra"));
        QVERIFY(!wroteAtRoot);
        QFile reread(errors.fileName());
        QVERIFY(reread.open(QIODevice::ReadOnly));
        QVERIFY(reread.readAll().contains("\t\t\tProgram closed\r\n"));
        // Gives a queued box time to appear before its absence is checked.
        QTest::qWait(50);
        QVERIFY(dialogs.requests().isEmpty());
    }

    void linesFromSeveralThreadsStayWhole() {
        constexpr int kThreads = 8;
        constexpr int kLines = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                // Repeating the text twenty times makes lines of up to 180 characters, so that
                // pieces of two lines mixed together would show.
                for (int i = 0; i < kLines; ++i)
                    WriteEventLog(QStringLiteral("t%1").arg(t), QStringLiteral("line %1 ").arg(i).repeated(20));
            });
        for (auto& thread : threads)
            thread.join();
        const QList<QByteArray> lines = logBytes().split('\n');
        // 8 threads of 200 lines give 1600 lines; the last newline leaves one empty piece after
        // it, hence 1601.
        QCOMPARE(lines.size(), kThreads * kLines + 1);
        // Stops before that empty piece. A line broken into by another thread would lose its stamp
        // at the start or its CR at the end.
        for (int i = 0; i < lines.size() - 1; ++i)
            QVERIFY2(lines[i].startsWith("2015/03/04") && lines[i].endsWith('\r'), lines[i].constData());
    }

private:
    std::unique_ptr<test::TempHome> m_home;
};

QTEST_GUILESS_MAIN(TestLog)
#include "TestLog.moc"
