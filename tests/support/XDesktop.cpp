#include "tests/support/XDesktop.h"

#include "tests/support/XView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qk::test {

namespace {

void end(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
}

// Starts `args` as a child that the kernel ends (SIGTERM, which both the server and the window manager take as
// the end) when the test ends, however it ends: a test that crashes or is killed leaves no desktop behind. Of the
// test's descriptors above the standard ones only `keep` is passed on. 0 when it could not start.
pid_t spawnTied(const QList<QByteArray>& args, int keep = -1) {
    std::vector<char*> argv;
    for (const QByteArray& arg : args)
        argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid > 0 ? pid : 0;
    // Only system calls from here to exec. A test that ended before the request was made would never send the
    // signal: then the child is not wanted.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
        ::_exit(127);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (keep >= 0 && ::fcntl(keep, F_SETFD, 0) != 0)
        ::_exit(127);
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
}

// A window manager that has taken the screen names its check window on the root window.
bool managerRuns() {
    const XView x;
    return x.ok() && x.property(XCB_NONE, "_NET_SUPPORTING_WM_CHECK").size() == 1;
}

} // namespace

XDesktop::~XDesktop() {
    stop();
}

bool XDesktop::start(Manager manager) {
    if (!startServer())
        return false;
    if (manager == Manager::Openbox && !startManager()) {
        stop();
        return false;
    }
    return true;
}

void XDesktop::stop() {
    end(m_manager);
    end(m_server);
}

bool XDesktop::needs(const QString& tool) {
    if (!QStandardPaths::findExecutable(tool).isEmpty())
        return true;
    m_why = tool + QStringLiteral(" is missing");
    return false;
}

bool XDesktop::required() {
    return qEnvironmentVariable("QK_DESKTOP_TESTS") == QLatin1String("required");
}

bool XDesktop::startServer() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_why = QStringLiteral("Xvfb is missing");
        return false;
    }
    // Both ends close on exec: the server gets the writing end alone, and the test keeps no copy of it, so the
    // reading below ends when the server does.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_why = QStringLiteral("no pipe for Xvfb's display number");
        return false;
    }
    // Without -noreset the server resets when its last client goes, and a client connecting just then (the
    // window manager, while the start looks for it with connections of its own) is turned away.
    m_server = spawnTied({QFile::encodeName(xvfb), "-displayfd", QByteArray::number(fds[1]), "-screen", "0",
                          "1024x768x24", "-nolisten", "tcp", "-noreset"},
                         fds[1]);
    ::close(fds[1]);
    QByteArray number;
    pollfd reading{fds[0], POLLIN, 0};
    while (m_server && !number.endsWith('\n') && ::poll(&reading, 1, 30000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1)
            break;
        number.append(c);
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        m_why = QStringLiteral("Xvfb did not start");
        end(m_server);
        return false;
    }
    m_display = ":" + number.trimmed();
    qputenv("DISPLAY", m_display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

bool XDesktop::startManager() {
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty()) {
        m_why = QStringLiteral("openbox is missing");
        return false;
    }
    m_manager = spawnTied({QFile::encodeName(openbox), "--sm-disable"});
    if (!m_manager) {
        m_why = QStringLiteral("openbox did not start");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!managerRuns()) {
        if (::waitpid(m_manager, nullptr, WNOHANG) == m_manager)
            m_manager = 0;
        if (!m_manager || waited.elapsed() > 30000) {
            end(m_manager);
            m_why = QStringLiteral("openbox did not take the screen");
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    return tool.waitForFinished(5000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace qk::test
