// The launcher as the user starts it: a copy of Kavralaunch in a folder of its own, beside a companion that
// leaves a mark when it runs and then runs on until the test ends it, against a private HOME.

#include "launcher/UpdateCheck.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"
#include "platform/WindowMessages.h"
#include "tests/support/DialogRecorder.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/LanguageTexts.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

using namespace qk;

namespace {

const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");

void writeHandle(quint32 handle) {
    Registry reg;
    reg.openKey(kProductKey, true);
    reg.writeInteger(QStringLiteral("Handle"), int(handle));
}

} // namespace

class TestKavraLaunch : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        test::useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(QFile::copy(QStringLiteral(QK_BIN_DIR "/Kavralaunch"), launcher()));
    }
    void cleanup() {
        for (const qint64 pid : companions())
            ::kill(pid_t(pid), SIGKILL);
        QTRY_VERIFY(companions().isEmpty());
        m_folder.reset();
        m_home.reset();
    }

    void withoutARunningProgramTheCompanionStarts_data() {
        QTest::addColumn<bool>("staleHandle");
        QTest::newRow("first use, no product key") << false;
        QTest::newRow("stale handle") << true;
    }
    void withoutARunningProgramTheCompanionStarts() {
        QFETCH(bool, staleHandle);
        if (staleHandle)
            writeHandle(4242);
        addCompanion();
        QCOMPARE(runLauncher(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark()), 60000);
        // The launcher has ended while the companion runs on: it does not wait for it. The companion leaves its mark
        // just before it turns into the program that runs on.
        QTRY_COMPARE(companions().size(), 1);
        if (!staleHandle) {
            // The product key is left behind, empty.
            QVERIFY(Registry().keyExists(kProductKey));
            QCOMPARE(test::RawRegistry().valueCount(kProductKey), 0);
        }
    }

    void aRunningProgramIsAskedToComeForward() {
        QList<WindowMessage> received;
        WindowEndpoint endpoint;
        endpoint.setHandler([&received](const WindowMessage& message) {
            received.append(message);
            return qint64(1);
        });
        QVERIFY(endpoint.listen());
        writeHandle(endpoint.handle());
        addCompanion();
        QCOMPARE(runLauncher(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(received.cbegin(), received.cend(),
                                             [](const WindowMessage& m) { return m.msg == WM_BRINGTOFRONT; }),
                                 60000);
        // A companion is running once its start returns, and runs on: none was started.
        QVERIFY(companions().isEmpty());
    }

    // The launcher as built, beside the program: with no program running it starts the program, whose main window
    // comes up (its handle answers and the start-up is logged).
    void theBuiltLauncherStartsTheProgram() {
        test::acceptAgreement();
        QVERIFY(test::loadLanguageTexts(QStringLiteral(QK_BIN_DIR "/Language"), QStringLiteral("English")));
        QVERIFY(QFileInfo(QStringLiteral(QK_BIN_DIR "/QuillmereKavraZip")).isExecutable());
        const auto program = qScopeGuard([this] { endProgramOfThisHome(); });
        QProcess process;
        process.setProcessEnvironment(test::programEnvironment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(QK_BIN_DIR "/Kavralaunch"), {});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([] { return test::eventLogHas(QString(), Wording[151]); }, 60000));
        quint32 handle = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                Registry reg;
                handle = reg.openKeyReadOnly(kProductKey) && reg.valueExists(QStringLiteral("Handle"))
                             ? quint32(reg.readInteger(QStringLiteral("Handle")))
                             : 0;
                return handle != 0 && IsWindow(handle);
            },
            60000));
        QVERIFY(programOfThisHome() > 0);
    }

    // Started without its companion: one box, and the launcher's work is over once it is answered.
    void aMissingCompanionIsReportedOnce() {
        test::DialogRecorder dialogs;
        TKavraForm form;
        QCOMPARE(dialogs.texts(), QStringList{QStringLiteral("QuillmereKavra.exe is not existed.")});
        QCOMPARE(dialogs.requests().first().caption, QStringLiteral("Quillmere Kavra"));
        QCOMPARE(dialogs.requests().first().buttons, Dialogs::OkOnly);
        QVERIFY(!form.isVisible());
    }

private:
    // Asked to end first, as the session's end would; killed if it does not.
    void endProgramOfThisHome() {
        for (const int signal : {SIGTERM, SIGKILL}) {
            if (const qint64 pid = programOfThisHome())
                ::kill(pid_t(pid), signal);
            if (QTest::qWaitFor([this] { return programOfThisHome() == 0; }, 20000))
                return;
        }
    }

    // The companions started from this test's folder that still run, by process id.
    QList<qint64> companions() const {
        QList<qint64> pids;
        if (!m_folder)
            return pids;
        const QByteArray companion = QFile::encodeName(companionPath());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(companion))
                pids.append(pid.toLongLong());
        }
        return pids;
    }

    // The program started for this test's HOME, by its process id; 0 when none runs.
    qint64 programOfThisHome() const {
        const QString program = QFileInfo(QStringLiteral(QK_BIN_DIR "/QuillmereKavra")).canonicalFilePath();
        const QByteArray home = "HOME=" + QFile::encodeName(m_home->path());
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QString proc = QStringLiteral("/proc/") + pid;
            if (QFile::symLinkTarget(proc + QStringLiteral("/exe")) != program)
                continue;
            QFile environ(proc + QStringLiteral("/environ"));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(home))
                return pid.toLongLong();
        }
        return 0;
    }

    QString launcher() const { return m_folder->filePath(QStringLiteral("Kavralaunch")); }
    QString mark() const { return m_folder->filePath(QStringLiteral("companion-started")); }

    // Where the launcher finds the companion: beside its own file, as the system names that.
    QString companionPath() const {
        return QDir(QFileInfo(m_folder->path()).canonicalFilePath()).filePath(QStringLiteral("QuillmereKavraZip"));
    }

    // It keeps its path in its command line while it runs, so that it can be found and ended; it ends by itself
    // should the test not get to that.
    void addCompanion() {
        QFile script(companionPath());
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/bash\necho started > \"$(dirname \"$0\")/companion-started\"\nexec -a \"$0\" sleep 600\n");
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }

    // Runs the launcher while this test keeps serving its own events (the window it may ask).
    int runLauncher() {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(launcher(), {});
        if (!process.waitForStarted() || !finished.wait(60000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    std::unique_ptr<test::TempHome> m_home;
    std::unique_ptr<QTemporaryDir> m_folder;
};

QTEST_MAIN(TestKavraLaunch)
#include "TestKavraLaunch.moc"
