// Runs by id across processes, with the real program: a second start hands its id to the running instance (this
// test process), and a first start with an id runs the task itself and leaves the run folder, the 696-byte record,
// the latest-task values and the log lines.

#include "app/BackupProgressForm.h"
#include "app/MainForm.h"
#include "app/stillMsgForm.h"
#include "core/Log.h"
#include "platform/NamedMutex.h"
#include "platform/SystemInfo.h"
#include "platform/WindowMessages.h"
#include "tests/engine/BackupTestSupport.h"
#include "tests/support/RegistryFile.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <csignal>

using namespace qk;
using namespace qk::test;

namespace {

const QString kProgram = QStringLiteral(QK_BIN_DIR "/QuillmereKavra");

void acceptAgreementAndLanguage() {
    seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
    Registry reg;
    reg.openKey(QStringLiteral("Software\\Quillmere Kavra"), true);
    reg.writeInteger(QStringLiteral("Language"), 0);
    reg.writeString(QStringLiteral("InstallPath"), QCoreApplication::applicationDirPath());
}

QProcessEnvironment programEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    env.remove(QStringLiteral("LC_ALL"));
    return env;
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
        if (BackupProgressForm)
            BackupProgressForm->close();
        QTRY_VERIFY_WITH_TIMEOUT(RunningBackupThread == nullptr, 30000);
        QTRY_VERIFY(!BackupProgressForm);
        delete MainMenuForm.data();
        delete StillMessageForm.data();
        f.reset();
    }

    void aSecondStartRunsTheTaskInTheRunningInstance() {
        JOBNODE* seeded = f->seedTask("Docs", {f->sourceRoot() + "/docs"}, 45276.4038);
        const double id = seeded->Id;
        acceptAgreementAndLanguage();
        NamedMutex instance(QString::number(kInstanceHandle));
        QVERIFY(!instance.alreadyExists());
        auto* main = new TMainMenuForm;
        main->show();
        QSignalSpy received(main, &TMainMenuForm::jobIdRequested);
        QProcess second;
        second.setProcessEnvironment(programEnvironment());
        second.start(kProgram, {QStringLiteral("45276.4038")});
        QVERIFY(received.wait(20000));
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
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
        seedInteger(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License"), 2);
        useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());
        QProcess program;
        program.setProcessEnvironment(programEnvironment());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(kProgram, {JobIdText(id)});
        QVERIFY(program.waitForStarted());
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
