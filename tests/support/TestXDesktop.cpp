// The private desktop of the tests of real windows: it ends with the test that started it, also when that test is
// killed, and a test that cannot have it skips with the reason, or fails where the desktop is required.

#include "tests/support/ChildProcesses.h"
#include "tests/support/DesktopTestMain.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace qk;

namespace {

// A desktop test with one case, as the real ones are made.
class ProbeOnDesktop : public QObject {
    Q_OBJECT
public:
    static inline test::XDesktop desktop;
    static inline bool ready = false;

private slots:
    void initTestCase() {
        if (!ready)
            QSKIP(qPrintable(QStringLiteral("no private desktop: ") + desktop.why()));
    }
    void aCase() { QVERIFY(qEnvironmentVariableIsSet("DISPLAY")); }
};

// The program run as a desktop test that holds its desktop until it is killed; it says its server's and its
// window manager's process numbers first.
int holdDesktop() {
    test::XDesktop desktop;
    if (!desktop.start(test::XDesktop::Manager::Openbox)) {
        std::printf("none %s\n", qPrintable(desktop.why()));
        return 1;
    }
    std::printf("%d %d\n", int(desktop.serverPid()), int(desktop.managerPid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}

// The pipe ends that process `pid` holds beyond its standard streams without the other end of the same pipe (a pipe
// of its own has both ends in it).
QStringList lonePipeEnds(qint64 pid) {
    QMap<QString, QStringList> pipes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (fd.toInt() > 2 && QFileInfo(target).fileName().startsWith(QLatin1String("pipe:")))
            pipes[QFileInfo(target).fileName()] << fd;
    }
    QStringList lone;
    for (auto it = pipes.cbegin(); it != pipes.cend(); ++it)
        if (it.value().size() == 1)
            lone << it.value().first() + QStringLiteral(" -> ") + it.key();
    return lone;
}

// The program run by a test, its output and how it ended.
struct Run {
    int exitCode = -1;
    QByteArray output;
};

Run runSelf(const QStringList& args, const QProcessEnvironment& env) {
    QProcess self;
    self.setProcessEnvironment(env);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QCoreApplication::applicationFilePath(), args);
    Run run;
    if (self.waitForFinished(60000) && self.exitStatus() == QProcess::NormalExit)
        run.exitCode = self.exitCode();
    run.output = self.readAll();
    return run;
}

} // namespace

class TestXDesktop : public QObject {
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<test::TempHome>(); }
    void cleanup() {
        for (qint64 pid : std::exchange(m_leftovers, {}))
            if (!test::processGone(pid))
                ::kill(pid_t(pid), SIGKILL);
        m_home.reset();
    }

    // A test killed while its desktop runs (as a crash ends it) leaves neither the server nor the window manager.
    void aKilledTestLeavesNoDesktop() {
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine() || holder.state() != QProcess::Running, 40000);
        const QList<QByteArray> said = holder.readLine().trimmed().split(' ');
        if (said.value(0) == "none") {
            const QByteArray why = "no private desktop: " + said.mid(1).join(' ');
            if (test::XDesktop::required())
                QFAIL(why.constData());
            QSKIP(why.constData());
        }
        const QList<qint64> desktop{said.value(0).toLongLong(), said.value(1).toLongLong()};
        m_leftovers = desktop;
        QVERIFY(desktop[0] > 0 && desktop[1] > 0);
        QCOMPARE(test::processName(desktop[0]), QByteArray("Xvfb"));
        QCOMPARE(test::processName(desktop[1]), QByteArray("openbox"));
        // The server was given only the end of the pipe that it tells its display on, which it closed.
        QCOMPARE(lonePipeEnds(desktop[0]), QStringList());

        QVERIFY(::kill(pid_t(holder.processId()), SIGKILL) == 0);
        QVERIFY(holder.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(desktop.begin(), desktop.end(), test::processGone), 10000);
    }

    // A desktop test where a tool of the desktop is missing: it skips and says which, unless the desktop is
    // required, where it fails.
    void aMissingToolSkipsOrFails_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<bool>("required");
        for (const char* tool : {"openbox", "xdotool"}) {
            QTest::addRow("%s missing", tool) << QString::fromLatin1(tool) << false;
            QTest::addRow("%s missing, desktop required", tool) << QString::fromLatin1(tool) << true;
        }
    }
    void aMissingToolSkipsOrFails() {
        QFETCH(QString, missing);
        QFETCH(bool, required);
        // A folder of programs with every tool of the desktop but the missing one.
        const QString tools = m_home->path() + QStringLiteral("/tools");
        QVERIFY(QDir().mkpath(tools));
        for (const QString& tool : {QStringLiteral("Xvfb"), QStringLiteral("openbox"), QStringLiteral("xdotool")}) {
            const QString found = QStandardPaths::findExecutable(tool);
            if (found.isEmpty() && tool != missing)
                QSKIP(qPrintable(tool + QStringLiteral(" is not installed here")));
            if (tool != missing)
                QVERIFY(QFile::link(found, tools + QLatin1Char('/') + tool));
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), tools);
        env.remove(QStringLiteral("QK_DESKTOP_TESTS"));
        if (required)
            env.insert(QStringLiteral("QK_DESKTOP_TESTS"), QStringLiteral("required"));
        const Run run = runSelf({QStringLiteral("--probe")}, env);
        QVERIFY2(run.output.contains((missing + QStringLiteral(" is missing")).toLatin1()), run.output.constData());
        if (required) {
            QVERIFY2(run.exitCode != 0, run.output.constData());
        } else {
            QVERIFY2(run.exitCode == 0, run.output.constData());
            QVERIFY2(run.output.contains("SKIP"), run.output.constData());
        }
    }

private:
    std::unique_ptr<test::TempHome> m_home;
    QList<qint64> m_leftovers;
};

int main(int argc, char** argv) {
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--hold")
        return holdDesktop();
    if (mode == "--probe") {
        char* plain[] = {argv[0], nullptr};
        return test::runOnDesktop<ProbeOnDesktop>(1, plain, ProbeOnDesktop::desktop, test::XDesktop::Manager::Openbox,
                                                  ProbeOnDesktop::ready);
    }
    QCoreApplication app(argc, argv);
    TestXDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestXDesktop.moc"
