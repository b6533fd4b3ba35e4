// Ending the program while a run is going: Exit with the real windows in this process, and SIGTERM to the real
// program. For each kind of run (plain visible, plain silent, compressed, encrypted) the run is cancelled as Cancel
// does: its run folder goes, the cancel is logged, the program ends with 0 within seconds, the instance lock is
// free and a new start works.

#include "app/BackupProgressForm.h"
#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "app/stillMsgForm.h"
#include "core/Wording.h"
#include "engine/DestinationSpace.h"
#include "platform/NamedMutex.h"
#include "platform/SystemInfo.h"
#include "platform/WindowMessages.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RegistryFile.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <atomic>
#include <csignal>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

const QString kProgram = programPath();
const QString kDigest = QStringLiteral("4B47D6EC1437DE887D6D5823A2C3DDB0");
constexpr int kExitBoundMs = 10000;

enum RunKind { PlainVisible, PlainSilent, Compressed, Encrypted };

// Data that does not compress, so that copying and packing take a while.
void writeNoise(const QString& path, qsizetype bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qsizetype done = 0; done < bytes; done += chunk.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        QCOMPARE(file.write(chunk), chunk.size());
    }
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

void makeKind(JOBNODE& task, RunKind kind) {
    task.Compress = kind == Compressed || kind == Encrypted;
    task.Encrypt = kind == Encrypted;
    task.EncryptKey = kind == Encrypted ? kDigest : QString();
}

bool instanceLockIsFree() {
    NamedMutex probe(QString::number(kInstanceHandle));
    return probe.isValid() && !probe.alreadyExists();
}

bool logHasLine(const QString& tag, const QString& message) {
    for (const QString& line : eventLogLines())
        if (line.endsWith(QLatin1Char('\t') + tag + QStringLiteral("\t\t") + message))
            return true;
    return false;
}

} // namespace

class TestShutDown : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;
    SpaceCheckHold m_hold;

    static void addKinds() {
        QTest::addColumn<int>("kind");
        QTest::newRow("plain visible") << int(PlainVisible);
        QTest::newRow("plain silent") << int(PlainSilent);
        QTest::newRow("compressed") << int(Compressed);
        QTest::newRow("encrypted") << int(Encrypted);
    }

private slots:
    void init() {
        f = std::make_unique<BackupFixture>();
        appContext().ShuttingDown = false;
        appContext().ExternalJobRun = false;
        appContext().RunSlotFree = true;
    }
    void cleanup() {
        m_hold.release();
        closeRunWindows();
        DestinationSpace::setProbe({});
        appContext().ShuttingDown = false;
        f.reset();
    }

    // Exit (the tray's Exit and the close picture both close the main window) with a run held in the middle.
    void exitDuringARunCancelsIt_data() { addKinds(); }
    void exitDuringARunCancelsIt() {
        QFETCH(int, kind);
        writeFile(f->sourceRoot() + "/a.bin", QByteArray(2 * 524288, 'a'));
        writeFile(f->sourceRoot() + "/b.bin", QByteArray(2 * 524288, 'b'));
        JOBNODE* seeded = f->seedTask("Held", {f->sourceRoot()});
        makeKind(*seeded, RunKind(kind));
        SaveCurrentJob(*seeded);
        const double id = seeded->Id;
        acceptAgreementAndLanguage();
        auto* main = new TMainMenuForm;
        main->FormCreate();
        new TScheduleMsgForm;
        f->dialogs.clear();

        m_hold.hold();
        if (kind == PlainSilent) {
            appContext().RunQueue.push(FindJobById(id));
            TBackupProgressForm::StartQueuedSilentRun(1);
        } else {
            RunJobById(id);
        }
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread && RunningBackupThread->Started(), 20000);
        RunningBackupThread->Pause(true);
        m_hold.release();
        const QString taskFolder = f->destination() + "/Held";
        QTRY_VERIFY_WITH_TIMEOUT(entriesOf(taskFolder).size() == 1, 20000);
        const QString runFolder = taskFolder + "/" + entriesOf(taskFolder).first();
        QTRY_VERIFY_WITH_TIMEOUT(!entriesOf(runFolder).isEmpty(), 20000);

        QPointer<TMainMenuForm> watched(main);
        QElapsedTimer clock;
        clock.start();
        main->Exit1Click();
        // The close itself waited for the cancelled run and the removal of its folder.
        QVERIFY(clock.elapsed() < kExitBoundMs);
        QVERIFY(RunningBackupThread == nullptr);
        QVERIFY2(!QFileInfo::exists(runFolder), qPrintable(runFolder));
        QVERIFY(logHasLine("Held", Wording[160]));
        QVERIFY(logHasLine(QString(), Wording[152]));
        QVERIFY(!QFileInfo::exists(HistoryFolder(id)));
        // Nothing asked, nothing came back on screen.
        QVERIFY2(f->dialogs.texts().isEmpty(), qPrintable(f->dialogs.texts().join('|')));
        QVERIFY(!main->isVisible());
        QVERIFY(!ScheduleMsgForm || !ScheduleMsgForm->isVisible());
        QTRY_VERIFY(!watched);
        QTRY_VERIFY(!BackupProgressForm);
    }

    // SIGTERM (the session ending) to the real program during each kind of run; the silent run is started by the
    // schedule, the others by the id on the command line.
    void sigtermDuringARunCancelsIt_data() { addKinds(); }
    void sigtermDuringARunCancelsIt() {
        QFETCH(int, kind);
        // Big enough that a plain copy and a packing are still going when the test sees the run folder.
        const qsizetype size = kind == PlainVisible || kind == PlainSilent ? 600 << 20 : 48 << 20;
        for (int i = 0; i < 4; ++i)
            writeNoise(f->sourceRoot() + QStringLiteral("/big%1.bin").arg(i), size / 4);
        JOBNODE* task = f->seedTask("Big", {f->sourceRoot()});
        makeKind(*task, RunKind(kind));
        if (kind == PlainSilent) {
            // Due in the first whole minute that comes after the program has started.
            const QDateTime due = QDateTime::currentDateTime().addSecs(8);
            task->ScheduleType = ScheduleDaily;
            const QTime next = due.time().addSecs(60 - due.time().second());
            task->ScheduleTime = EncodeDateTime(1899, 12, 30, next.hour(), next.minute());
        }
        SaveCurrentJob(*task);
        const double id = task->Id;
        acceptAgreement();
        useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());

        QProcess program;
        QVERIFY(startProgram(program, kind == PlainSilent ? QStringList() : QStringList{JobIdText(id)}));
        const QString taskFolder = f->destination() + "/Big";
        QTRY_VERIFY_WITH_TIMEOUT(entriesOf(taskFolder).size() == 1, 90000);
        // Held still while the test checks that the run is really in the middle.
        ::kill(pid_t(program.processId()), SIGSTOP);
        const QString runFolder = taskFolder + "/" + entriesOf(taskFolder).first();
        QVERIFY2(!QFileInfo::exists(HistoryFolder(id)), "the run ended before it could be stopped");
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        ::kill(pid_t(program.processId()), SIGCONT);
        QVERIFY(program.waitForFinished(kExitBoundMs + 5000));
        QVERIFY(clock.elapsed() < kExitBoundMs);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        QVERIFY2(!QFileInfo::exists(runFolder), qPrintable(runFolder));
        QVERIFY(!QFileInfo::exists(HistoryFolder(id)));
        QVERIFY2(logHasLine("Big", QStringLiteral("Backup cancelled")), qPrintable(eventLogLines().join('\n')));
        QVERIFY(instanceLockIsFree());

        // A new start runs as the instance again and ends as cleanly.
        const int startLines = eventLogLines().size();
        QProcess again;
        QVERIFY(startProgram(again));
        QTRY_VERIFY_WITH_TIMEOUT(eventLogLines().size() > startLines, 20000);
        QVERIFY(!instanceLockIsFree());
        ::kill(pid_t(again.processId()), SIGTERM);
        QVERIFY(again.waitForFinished(kExitBoundMs));
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        QVERIFY(instanceLockIsFree());
    }

    // SIGTERM while the summary box of a finished visible run is open: the box goes with the program, which does
    // not wait for the run's end report that only waits for the box.
    void sigtermWithTheSummaryBoxOpen() {
        writeFile(f->sourceRoot() + "/a.txt", "hello");
        JOBNODE* task = f->seedTask("Small", {f->sourceRoot()});
        const double id = task->Id;
        acceptAgreement();
        useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());

        QProcess program;
        QVERIFY(startProgram(program, {JobIdText(id)}));
        QTRY_VERIFY_WITH_TIMEOUT(logHasLine("Small", QStringLiteral("Backup completed")), 20000);
        // The box comes right after the line; give it time to be up.
        QTest::qWait(1000);
        QCOMPARE(program.state(), QProcess::Running);
        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(kExitBoundMs));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(instanceLockIsFree());
    }
};

QTEST_MAIN(TestShutDown)
#include "TestShutDown.moc"
