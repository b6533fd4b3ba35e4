// Runs by id across processes, with the real program: a second start hands its id to the running instance (this
// test process), and a first start with an id runs the task itself and leaves the run folder, the 696-byte record,
// the latest-task values and the log lines.

#include "app/BackupProgressForm.h"
#include "app/MainForm.h"
#include "app/ScheduleMsg.h"
#include "app/stillMsgForm.h"
#include "core/Log.h"
#include "core/Wording.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "devices/SetPCLock.h"
#include "devices/UnPCLock.h"
#include "platform/Dialogs.h"
#include "platform/NamedMutex.h"
#include "platform/RuntimeDir.h"
#include "platform/SystemInfo.h"
#include "platform/WindowMessages.h"
#include "tests/app/RunWindows.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RegistryFile.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace qk;
using namespace qk::test;

namespace {

const QString kProgram = programPath();

// Whether some process holds the instance lock, seen in /proc/locks without taking it.
bool instanceLockIsHeld() {
    struct stat st {};
    const QByteArray file =
        QFile::encodeName(runtimeDir() + QStringLiteral("/mutex-") + QString::number(kInstanceHandle));
    if (::stat(file.constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino)) + ' ';
    return locks.readAll().contains(inode);
}

// The session folder that a start is given, as aSecondStartRunsTheTaskInTheRunningInstance's rows name it, made
// now; empty for none. "uid" stands for the user's number, " 0755" leaves the folder open to others, " link" makes it
// a link to a private folder.
QByteArray sessionFolder(const QString& shape) {
    if (!shape.startsWith('@'))
        return {};
    const QString home = qEnvironmentVariable("HOME");
    QStringList parts = shape.mid(1).split(' ');
    const QString path = home + '/' + parts.first().replace(QStringLiteral("uid"), QString::number(::getuid()));
    const QString how = parts.value(1);
    const QString made = how == QLatin1String("link") ? home + QStringLiteral("/private-run") : path;
    QDir().mkpath(made);
    ::chmod(QFile::encodeName(made).constData(), how == QLatin1String("0755") ? 0755 : 0700);
    if (how == QLatin1String("link")) {
        QDir().mkpath(QFileInfo(path).path());
        QFile::link(made, path);
    }
    return QFile::encodeName(path);
}

QStringList runFoldersOf(const QString& taskFolder) {
    return QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

class TestRunById : public QObject {
    Q_OBJECT

    std::unique_ptr<BackupFixture> f;

private slots:
    void init() {
        f = std::make_unique<BackupFixture>();
        writeFile(f->sourceRoot() + "/docs/a.txt", "alpha");
        writeFile(f->sourceRoot() + "/docs/b.txt", "beta");
    }
    void cleanup() {
        if (ScreenSaverForm)
            ScreenSaverForm->AbortLock();
        delete SetPCLockForm.data();
        closeRunWindows();
        f.reset();
    }

    // Two starts of one user meet whatever their environments say: a desktop session's runtime folder that is not
    // /run/user/<uid>, a start from cron, ssh or su without one or with another, a /run/user/<uid> open to others or
    // a link, a start from before the session's folder was made, a start from cron without a display, a start whose
    // HOME and settings folder are others. Each pair (but the last two, which this test process cannot be) is tried in
    // both orders: the second start hands its id to the running instance (this test process) and ends, and the task
    // runs there. "-" leaves
    // XDG_RUNTIME_DIR unset; "@" names a folder below the test's HOME, made private (or as its suffix says) right
    // before the start that is given it.
    void aSecondStartRunsTheTaskInTheRunningInstance_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        const QList<std::pair<const char*, std::pair<QString, QString>>> pairs{
            {"the same session", {"@run-user/uid", "@run-user/uid"}},
            {"a session folder in the home, then none", {"@home/run", "-"}},
            {"the session's /run/user/<uid>, then another", {"@run-user/uid", "@elsewhere/run"}},
            {"a /run/user/<uid> open to others, then none", {"@run-user/uid 0755", "-"}},
            {"a /run/user/<uid> that is a link to a private folder, then none", {"@run-user/uid link", "-"}},
            {"a start from before the session's folder, then the session", {"-", "@run-user/later"}},
            {"the session, then a start from cron: no session folder, no display", {"@run-user/uid", "- nodisplay"}},
            {"the session, then a start with another home and settings folder", {"@run-user/uid", "- otherhome"}},
        };
        for (const auto& [name, pair] : pairs) {
            QTest::newRow(name) << pair.first << pair.second;
            if (pair.first != pair.second && !pair.second.contains(QLatin1String("nodisplay")) &&
                !pair.second.contains(QLatin1String("otherhome")))
                QTest::addRow("%s, in the other order", name) << pair.second << pair.first;
        }
    }
    void aSecondStartRunsTheTaskInTheRunningInstance() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4038);
        const double id = seeded->Id;
        acceptAgreementAndLanguage();
        const QByteArray firstFolder = sessionFolder(first);
        if (firstFolder.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", firstFolder);
        NamedMutex instance(QString::number(kInstanceHandle));
        QVERIFY(!instance.alreadyExists());
        auto* main = new TMainMenuForm;
        main->show();
        QSignalSpy received(main, &TMainMenuForm::jobIdRequested);
        QProcess other;
        QProcessEnvironment env = programEnvironment();
        const QByteArray secondFolder = sessionFolder(second);
        if (secondFolder.isEmpty())
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QFile::decodeName(secondFolder));
        if (second.contains(QLatin1String("nodisplay"))) {
            for (const char* display : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(QLatin1String(display));
        }
        if (second.contains(QLatin1String("otherhome"))) {
            // As su or sudo may leave them: the settings that this start sees hold no "Handle" of the running one.
            const QString otherHome = qEnvironmentVariable("HOME") + QStringLiteral("/other-home");
            QDir().mkpath(otherHome);
            env.insert(QStringLiteral("HOME"), otherHome);
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), otherHome + QStringLiteral("/.config"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), otherHome + QStringLiteral("/.local/share"));
        }
        other.setProcessEnvironment(env);
        other.start(kProgram, {QStringLiteral("45276.4038")});
        QVERIFY(received.wait(20000));
        QCOMPARE(received.first().at(1).toString(), QStringLiteral("45276.4038"));
        QVERIFY(other.waitForFinished(20000));
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(BackupProgressForm && BackupProgressForm->isVisible());
        QVERIFY(!main->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr && QDir(f->destination() + "/Docs").exists(), 30000);
        const QStringList runs = runFoldersOf(f->destination() + "/Docs");
        QCOMPARE(runs.size(), 1);
        const QString copy = PlainRunItemPath(f->destination() + "/Docs/" + runs.first(), f->sourceRoot() + "/docs");
        QCOMPARE(readFile(copy + "/b.txt"), QByteArray("beta"));
        QCOMPARE(QDir(HistoryFolder(id)).entryList(QDir::Files).size(), 1);
        BackupProgressForm->close();
        QTRY_VERIFY(!BackupProgressForm);
        // The window of a run by id gives the main window back when it closes.
        QVERIFY(main->isVisible());
    }

    // The second start is answered once the id is taken: a box the running instance shows about it (here the
    // refusal while a run is going) comes after, and the second start never waits for it or says it failed.
    void aSecondStartIsAnsweredBeforeAnyBox() {
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4038);
        Q_UNUSED(seeded);
        acceptAgreementAndLanguage();
        NamedMutex instance(QString::number(kInstanceHandle));
        auto* main = new TMainMenuForm;
        main->show();
        appContext().RunSlotFree = false;
        auto* going = new TBackupProgressForm;
        QProcess second;
        second.setProcessEnvironment(programEnvironment());
        // The box stays up until the second start has ended (or 15 s have passed).
        bool endedBeforeTheBox = false;
        Dialogs::setResponder([&](const Dialogs::Request&, QString&) {
            endedBeforeTheBox = second.state() == QProcess::NotRunning || second.waitForFinished(15000);
            return int(Dialogs::Ok);
        });
        second.start(kProgram, {QStringLiteral("45276.4038")});
        QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 25000);
        DialogRecorder answerTheRest;
        QVERIFY(endedBeforeTheBox);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError(), QByteArray());
        going->close();
        appContext().RunSlotFree = true;
    }

    // Second starts that come while the first is still starting (no "Handle" yet, or the last session's) wait for
    // a window that answers and hand their id over; none shows a box of its own or hangs.
    void secondStartsRightAfterTheFirstHandTheirIdOver_data() {
        QTest::addColumn<bool>("staleHandle");
        QTest::addColumn<int>("seconds");
        QTest::newRow("no handle yet") << false << 1;
        QTest::newRow("the last session's handle") << true << 1;
        QTest::newRow("several at once") << false << 6;
    }
    void secondStartsRightAfterTheFirstHandTheirIdOver() {
        QFETCH(bool, staleHandle);
        QFETCH(int, seconds);
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4381249769);
        const double id = seeded->Id;
        acceptAgreement();
        if (staleHandle)
            seedInteger(JobFixture::productKey(), QStringLiteral("Handle"), 12345);
        QProcess first;
        first.setProcessEnvironment(programEnvironment());
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(kProgram, QStringList());
        QVERIFY(first.waitForStarted());
        // The seconds start as soon as the first holds the instance lock, long before it has a window.
        QTRY_VERIFY_WITH_TIMEOUT(instanceLockIsHeld(), 20000);
        std::vector<std::unique_ptr<QProcess>> others;
        for (int i = 0; i < seconds; ++i) {
            others.push_back(std::make_unique<QProcess>());
            others.back()->setProcessEnvironment(programEnvironment());
            others.back()->start(kProgram, {JobIdText(id)});
        }
        for (const auto& other : others) {
            QVERIFY(other->waitForFinished(25000));
            QCOMPARE(other->exitStatus(), QProcess::NormalExit);
            QCOMPARE(other->exitCode(), 0);
            QCOMPARE(other->readAllStandardError(), QByteArray());
        }
        // The first id that arrived runs; the others met the run going.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(HistoryFolder(id)).entryList(QDir::Files).size() == 1, 30000);
        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(10000));
        QCOMPARE(first.exitCode(), 0);
    }

    // Another program holds the settings file's write lock through the whole start and run: the task asked for
    // by id still runs, nothing waits on a box, and its result reaches the settings once the lock goes.
    void aStartWithAnIdRunsThroughAnotherProgramsLock() {
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4381249769);
        const double id = seeded->Id;
        acceptAgreement();
        Registry().openKey(JobFixture::productKey(), true);
        useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());
        auto lock = std::make_unique<SettingsWriteLock>();
        QVERIFY(lock->held());
        QProcess program;
        QVERIFY(startProgram(program, {JobIdText(id)}));
        QTRY_VERIFY_WITH_TIMEOUT(QDir(HistoryFolder(id)).entryList(QDir::Files).size() == 1, 40000);
        QVERIFY(program.state() == QProcess::Running);
        RawRegistry before;
        QCOMPARE(before.value(JobKeyPath(*seeded), "Result").number, qint64(JobNeverRun));
        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(RawRegistry().value(JobKeyPath(*seeded), "Result").number == JobSucceeded, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(RawRegistry().value(JobFixture::productKey(), "Handle").exists, 20000);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitCode(), 0);
    }

    // A run asked for while the PC lock is up shows nothing over the lock: it runs silently, its question ("Save the
    // new values?") waits for the unlock and leaves the stored task as it is until then, and nothing but the lock
    // is on the screen. After the unlock the question is asked and its answer counts.
    void aRunBehindThePCLockShowsNothingUntilTheUnlock_data() {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("a task id by window message") << false;
        QTest::newRow("the one-touch button") << true;
    }
    void aRunBehindThePCLockShowsNothingUntilTheUnlock() {
        QFETCH(bool, byButton);
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4038);
        const double id = seeded->Id;
        acceptAgreementAndLanguage();
        auto* main = new TMainMenuForm;
        main->show();
        DialogRecorder boxes;
        main->LockOnKeyDriveRemoval();
        delete SetPCLockForm.data();
        PCLockPassword = QStringLiteral("pw");
        QPointer<TScrSaverForm> lock = new TScrSaverForm;
        lock->show();
        const auto onlyTheLockShows = [&] {
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->isVisible() && window != lock && !lock->screenCovers().contains(window))
                    return false;
            return true;
        };

        // The question of the run's end waits, serving events, for the unlock: what is looked at meanwhile, and the
        // unlock itself, happen on a timer, as the user's typing would.
        bool shownOverTheLock = false;
        bool askedBehindTheLock = false;
        bool storedBehindTheLock = false;
        int ticksSinceTheRunEnded = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!lock)
                return;
            shownOverTheLock = shownOverTheLock || !onlyTheLockShows();
            askedBehindTheLock = askedBehindTheLock || !boxes.texts().isEmpty();
            if (QDir(HistoryFolder(id)).entryList(QDir::Files).isEmpty() || ++ticksSinceTheRunEnded < 5)
                return;
            storedBehindTheLock = RawRegistry().value(JobKeyPath(*seeded), "FileCount").number != 0;
            boxes.enqueueAnswer(Dialogs::Yes);
            lock->FormKeyDown();
            lock->unlockPanel()->findChild<QLineEdit*>(QStringLiteral("PWEdit"))->setText(QStringLiteral("pw"));
            lock->unlockPanel()->OKBtnClick();
        });
        watch.start(100);

        if (byButton) {
            appContext().OneTouchJobId = id;
            main->OnOneTouchButton();
        } else {
            // From another thread, as from another program: the window answers on this one.
            std::atomic<bool> delivered = false;
            std::thread sender(
                [&, handle = main->windowHandle()] { delivered = PostMessage(handle, WM_USER, 0, 0, JobIdText(id)); });
            QTRY_VERIFY_WITH_TIMEOUT(delivered, 10000);
            sender.join();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!lock, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts(), QStringList{Wording[240]}, 10000);
        QVERIFY(!shownOverTheLock);
        QVERIFY(!askedBehindTheLock);
        QVERIFY(!storedBehindTheLock);
        QVERIFY(!appContext().ExternalJobRun);
        // The answer given after the unlock counts, and the run's end shows as a silent run's does.
        QCOMPARE(RawRegistry().value(JobKeyPath(*seeded), "FileCount").number, qint64(2));
        QTRY_VERIFY(RunningBackupThread == nullptr);
        QVERIFY(ScheduleMsgForm && ScheduleMsgForm->isVisible());
        QCOMPARE(ScheduleMsgForm->message(), Wording[158]);
        // The window the lock gave back stays once the run has ended behind it.
        QVERIFY(main->isVisible());
    }

    void anUnknownIdFromASecondStartHidesNothing() {
        acceptAgreementAndLanguage();
        NamedMutex instance(QString::number(kInstanceHandle));
        auto* main = new TMainMenuForm;
        main->show();
        QSignalSpy received(main, &TMainMenuForm::jobIdRequested);
        QProcess second;
        second.setProcessEnvironment(programEnvironment());
        second.start(kProgram, {QStringLiteral("99.5")});
        QVERIFY(received.wait(20000));
        QVERIFY(second.waitForFinished(20000));
        QVERIFY(main->isVisible());
        QVERIFY(!BackupProgressForm);
        QCOMPARE(f->dialogs.texts().last(), QStringLiteral("123\r\n- 99.5"));
    }

    void theProgramStartedWithAnIdRunsTheTask() {
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4381249769);
        const double id = seeded->Id;
        acceptAgreement();
        useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());
        QProcess program;
        QVERIFY(startProgram(program, {JobIdText(id)}));
        const QString history = HistoryFolder(id);
        QTRY_VERIFY_WITH_TIMEOUT(QDir(history).entryList(QDir::Files).size() == 1, 40000);
        // The six latest-task values are written one by one: the last of them shows that all are there.
        QTRY_VERIFY_WITH_TIMEOUT(RawRegistry().value(JobFixture::productKey(), "LastSyncTime").exists, 10000);
        ::kill(pid_t(program.processId()), SIGKILL);
        program.waitForFinished(5000);

        const QString record = QDir(history).entryInfoList(QDir::Files).first().filePath();
        QVERIFY(record.endsWith("_4.dat"));
        QCOMPARE(QFileInfo(record).size(), 696);
        const auto decoded = ReadHistoryRecord(record);
        QCOMPARE(decoded->TaskName, QStringLiteral("Docs"));
        QCOMPARE(decoded->FileCount, 2u);
        QCOMPARE(decoded->TotalSize, quint64(9));
        const QStringList runs = runFoldersOf(f->destination() + "/Docs");
        QCOMPARE(runs, QStringList({RunFolderName(decoded->RunTime)}));
        const QString copy = PlainRunItemPath(f->destination() + "/Docs/" + runs.first(), f->sourceRoot() + "/docs");
        QCOMPARE(readFile(copy + "/a.txt"), QByteArray("alpha"));
        RawRegistry raw;
        QCOMPARE(raw.value(JobFixture::productKey(), "LastestTaskName").text, QStringLiteral("Docs"));
        QCOMPARE(raw.value(JobFixture::productKey(), "LastestTaskResult").number, 1);
        bool completed = false;
        for (const QString& line : eventLogLines())
            completed = completed || line.endsWith("\tDocs\t\tBackup completed");
        QVERIFY2(completed, qPrintable(eventLogLines().join('\n')));
    }
};

QTEST_MAIN(TestRunById)
#include "TestRunById.moc"
