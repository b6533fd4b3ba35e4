// The program entry, run for real: first-run settings, the single-instance rule, a second start, a start after a
// kill, and the shut-down.

#include "app/ProgramEntry.h"
#include "core/AppContext.h"
#include "core/Log.h"
#include "platform/Registry.h"
#include "platform/RuntimeDir.h"
#include "platform/SpecialFolders.h"
#include "platform/SystemInfo.h"
#include "tests/support/EventLogFile.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/RegistryFile.h"
#include "tests/support/TempHome.h"
#include "tests/support/XDesktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>
#include <csignal>

using namespace qk;

namespace {

const QString kProductKey = QStringLiteral("Software\\Quillmere Kavra");
const QString kProgram = test::programPath();

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(50);
    }
    return true;
}

bool catchesTermination(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

} // namespace

class TestProgramEntry : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_home = std::make_unique<test::TempHome>();
        // The event log of the program under test.
        test::useEventLogOf(QSysInfo::machineHostName(), SystemInfo::userName());
    }
    void cleanup() {
        for (QProcess* p : m_processes) {
            p->kill();
            p->waitForFinished(5000);
            delete p;
        }
        m_processes.clear();
        m_home.reset();
    }

    void firstRunWritesDefaultsWithTheirTypes() {
        InitRegistryDefaults();
        const struct {
            const char* name;
            int type;
        } expected[] = {{"Language", 4},        {"BackupDateSchedule", 4}, {"StartWithWindows", 4},
                        {"MinimizeAtStart", 4}, {"PCLock", 4},             {"oneTouchBackupJobId", 3}};
        for (const auto& e : expected) {
            const test::RawValue v = test::RawRegistry().value(kProductKey, QLatin1String(e.name));
            QVERIFY2(v.exists, e.name);
            QCOMPARE(v.type, e.type);
            if (v.type == 4)
                QCOMPARE(v.number, qint64(0));
            else
                QCOMPARE(v.bytes, QByteArray(8, '\0')); // an 8-byte 0.0
        }
        const test::RawValue install = test::RawRegistry().value(kProductKey, QStringLiteral("InstallPath"));
        QCOMPARE(install.type, 1);
        QCOMPARE(install.text, QCoreApplication::applicationDirPath());
        QCOMPARE(test::fileMode(Registry::databasePath()), 0600);
        QCOMPARE(test::fileMode(QFileInfo(Registry::databasePath()).absolutePath()), 0700);
    }

    void languageFollowsTheUserLocale_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<int>("language");
        QTest::newRow("traditional chinese") << "zh_TW.UTF-8" << 1;
        QTest::newRow("simplified chinese") << "zh_CN.UTF-8" << 0;
        QTest::newRow("german") << "de_DE.UTF-8" << 0;
    }
    void languageFollowsTheUserLocale() {
        QFETCH(QString, lang);
        QFETCH(int, language);
        const QByteArray saved = qgetenv("LANG");
        qunsetenv("LC_ALL");
        qunsetenv("LC_MESSAGES");
        qputenv("LANG", lang.toUtf8());
        InitRegistryDefaults();
        qputenv("LANG", saved);
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("Language")).number, language);
    }

    void laterStartsUpdateOnlyTheInstallPath() {
        Registry reg;
        reg.openKey(kProductKey, true);
        reg.writeInteger(QStringLiteral("Language"), 4);
        reg.writeString(QStringLiteral("InstallPath"), QStringLiteral("/old/place"));
        reg.openKey(QStringLiteral("\\Software\\Quillmere Zorplink kavra"), true);
        reg.writeString(QStringLiteral("InstallPath"), QStringLiteral("/old/place"));
        InitRegistryDefaults();
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("Language")).number, 4);
        QVERIFY(!test::RawRegistry().value(kProductKey, QStringLiteral("PCLock")).exists);
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("InstallPath")).text,
                 QCoreApplication::applicationDirPath());
        QCOMPARE(test::RawRegistry().value(QStringLiteral("Software\\Quillmere Zorplink kavra"), QStringLiteral("InstallPath"))
                     .text,
                 QCoreApplication::applicationDirPath());
    }

    void splitsIdTextsForTheMessage_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("wParam");
        QTest::addColumn<qint64>("lParam");
        QTest::newRow("plain") << "12.345" << true << qint64(123) << qint64(45);
        QTest::newRow("task id") << "45276.4381249769" << true << qint64(452764) << qint64(381249769);
        QTest::newRow("zero after first digit") << "45276.4038" << true << qint64(452764) << qint64(38);
        QTest::newRow("one fraction digit") << "12.3" << true << qint64(123) << qint64(0);
        QTest::newRow("no fraction") << "12" << true << qint64(12) << qint64(0);
        QTest::newRow("not a number") << "abc" << false << qint64(0) << qint64(0);
    }
    void splitsIdTextsForTheMessage() {
        QFETCH(QString, id);
        QFETCH(bool, valid);
        QFETCH(qint64, wParam);
        QFETCH(qint64, lParam);
        qint64 w = -1;
        qint64 l = -1;
        QCOMPARE(SplitJobIdText(id, w, l), valid);
        if (valid) {
            QCOMPARE(w, wParam);
            QCOMPARE(l, lParam);
        }
    }

    // The whole road of a real start: values, handle, window, log lines, a second start, a kill and a restart.
    void startSecondStartKillAndRestart() {
        test::acceptAgreement();
        QProcess* first = start({});
        QVERIFY(waitFor([] { return test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists; }));
        QVERIFY(waitFor([] { return test::eventLogLines().size() == 1; }));
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).type, 4);
        QCOMPARE(test::RawRegistry().value(kProductKey, QStringLiteral("InstallPath")).text,
                 QStringLiteral(QK_BIN_DIR));
        const QRegularExpression lineFormat(
            QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}-(AM|PM)\\t\\t\\t.+$"));
        QVERIFY2(lineFormat.match(test::eventLogLines().first()).hasMatch(), qPrintable(test::eventLogLines().first()));
        QCOMPARE(test::fileMode(SpecialFolders::appData() + QStringLiteral("/Quillmere Kavra")), 0700);
        QCOMPARE(test::fileMode(EventLogPath()), 0600);

        QProcess* second = start({});
        QVERIFY(second->waitForFinished(10000));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(test::eventLogLines().size(), 1);

        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));
        const int oldHandle = test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).number;
        QProcess* restarted = start({});
        QVERIFY(waitFor([] { return test::eventLogLines().size() == 2; }));
        QVERIFY(test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).number != oldHandle);

        // A polite end (the session logs out) closes the window: shut-down line, lock released.
        ::kill(pid_t(restarted->processId()), SIGTERM);
        QVERIFY(restarted->waitForFinished(10000));
        QCOMPARE(restarted->exitStatus(), QProcess::NormalExit);
        QCOMPARE(restarted->exitCode(), 0);
        QCOMPARE(test::eventLogLines().size(), 3);
        QProcess* again = start({});
        QVERIFY(waitFor([] { return test::eventLogLines().size() == 4; }));
        QCOMPARE(again->state(), QProcess::Running);
    }

    // The web engine (and the Quick and QML libraries it stands on) lives in the sign-in helper only: the program
    // that runs all day loads none of it.
    void theProgramLoadsNoWebEngine() {
        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {kProgram});
        QVERIFY(ldd.waitForFinished(20000));
        const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
        QVERIFY(libraries.contains(QLatin1String("libQt6Widgets")));
        for (const char* heavy : {"WebEngine", "Quick", "Qml"})
            QVERIFY2(!libraries.contains(QLatin1String(heavy)), heavy);
        QVERIFY(QFileInfo(QStringLiteral(QK_BIN_DIR "/KavraSignIn")).isExecutable());
    }

    // Without its runtime folder the program cannot tell whether it runs already: it says so and does not start.
    void anUnusableRuntimeFolderStopsTheStart() {
        test::acceptAgreement();
        const QString folder = runtimeDirCandidate();
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QProcess* first = start({}, {}, QProcess::SeparateChannels);
        QByteArray said;
        QVERIFY(waitFor([&] {
            said += first->readAllStandardError();
            return said.contains("cannot make sure that only one copy of it runs");
        }));
        QVERIFY2(said.contains(QFile::encodeName(folder)), said.constData());
        // The message box is all there is: no window, no handle, no log line.
        QTest::qWait(500);
        QVERIFY(!test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(test::eventLogLines().isEmpty());
    }

    // I Disagree pressed as a user presses it (the program on a private X server, the pointer moved onto the
    // button and clicked), or the session ending while the agreement waits for its answer. The program ends at
    // once without a trace, the single-instance lock is free, and the next start asks again.
    void declinedAgreementEndsWithoutTrace_data() {
        QTest::addColumn<bool>("terminated");
        QTest::newRow("I Disagree") << false;
        QTest::newRow("SIGTERM while it is shown") << true;
    }
    void declinedAgreementEndsWithoutTrace() {
        QFETCH(bool, terminated);
        // A server of its own, without a window manager: the program's windows are where it put them.
        test::XDesktop server;
        if (!server.start(test::XDesktop::Manager::None) || !server.needs(QStringLiteral("xdotool"))) {
            const QString why =
                QStringLiteral("no private X server to press the button of the real program on: ") + server.why();
            if (test::XDesktop::required())
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        const QString display = QString::fromLatin1(server.display());
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        auto xdo = [&](const QStringList& args) {
            QProcess tool;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DISPLAY"), display);
            tool.setProcessEnvironment(env);
            tool.start(xdotool, args);
            const bool done = tool.waitForFinished(20000) && tool.exitCode() == 0;
            if (!done)
                tool.kill();
            return done ? QString::fromLocal8Bit(tool.readAllStandardOutput()) : QString();
        };
        // The agreement is the only window the program shows while it waits for the answer.
        auto agreementWindow = [&] {
            return xdo({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                        QStringLiteral("--name"), QStringLiteral("^Quillmere Kavra$")})
                .section(QLatin1Char('\n'), 0, 0);
        };

        QProcess* first = start({}, display);
        const QString window = agreementWindow();
        QVERIFY(!window.isEmpty());
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(!test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(test::eventLogLines().isEmpty());

        const QString geometry = xdo({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
        const QRegularExpressionMatch place =
            QRegularExpression(QStringLiteral("X=(-?\\d+)\\nY=(-?\\d+)")).match(geometry);
        QVERIFY2(place.hasMatch(), qPrintable(geometry));
        // The middle of I Disagree (618,459, 140 x 37 in the dialog).
        const QPoint disagree = QPoint(place.captured(1).toInt(), place.captured(2).toInt()) + QPoint(688, 477);
        if (terminated)
            ::kill(pid_t(first->processId()), SIGTERM);
        else
            xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(disagree.x()),
                 QString::number(disagree.y()), QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(first->waitForFinished(10000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QVERIFY(!test::RawRegistry().value(kProductKey, QStringLiteral("Handle")).exists);
        QVERIFY(!test::RawRegistry().value(QStringLiteral("Software\\Quillmere\\Kavra"), QStringLiteral("License")).exists);
        QVERIFY(test::eventLogLines().isEmpty());

        // The lock is free and the agreement still pending: the next start shows it again.
        QProcess* next = start({}, display);
        QVERIFY(!agreementWindow().isEmpty());
        QCOMPARE(next->state(), QProcess::Running);
    }

    // The session ends while a box of the main window's start waits for its answer (here: the language library
    // is missing beside a copy of the program). The box ends unanswered and the program ends normally; before,
    // the main window was deleted with the box under it and the program aborted in the allocator.
    void terminationWhileAStartBoxIsOpenEndsNormally() {
        test::acceptAgreement();
        const QString copy = m_home->path() + QStringLiteral("/alone/QuillmereKavra");
        QVERIFY(QDir().mkpath(QFileInfo(copy).absolutePath()));
        QVERIFY(QFile::copy(kProgram, copy));
        auto* program = new QProcess;
        m_processes << program;
        program->setProcessEnvironment(test::programEnvironment());
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(copy, {});
        QVERIFY(program->waitForStarted());
        // SIGTERM is caught once the main window is being made; the first event loop that runs is the box's.
        QVERIFY(waitFor([&] { return catchesTermination(program->processId()); }));
        ::kill(pid_t(program->processId()), SIGTERM);
        QVERIFY(program->waitForFinished(15000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
    }

private:
    // The program on the offscreen platform, or on the X server `display` when one is given.
    QProcess* start(const QStringList& args, const QString& display = {},
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        auto* process = new QProcess;
        QProcessEnvironment env = test::programEnvironment();
        if (!display.isEmpty()) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display);
        }
        process->setProcessEnvironment(env);
        process->setProgram(kProgram);
        process->setArguments(args);
        process->setProcessChannelMode(channels);
        process->start();
        process->waitForStarted();
        m_processes << process;
        return process;
    }

    std::unique_ptr<test::TempHome> m_home;
    QList<QProcess*> m_processes;
};

QTEST_GUILESS_MAIN(TestProgramEntry)
#include "TestProgramEntry.moc"
