#include "tests/support/XDesktop.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

// A window manager that has taken the screen names its check window on the root window.
bool managerRuns() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    bool found = false;
    if (!xcb_connection_has_error(connection)) {
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            found = property && xcb_get_property_value_length(property) == 4;
            free(property);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return found;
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

bool XDesktop::startServer() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_why = QStringLiteral("Xvfb is missing");
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const QByteArray program = QFile::encodeName(xvfb);
    const QByteArray fd = QByteArray::number(fds[1]);
    // Without -noreset the server resets when its last client goes, and a client connecting just then (the
    // window manager, while the start looks for it with connections of its own) is turned away.
    const char* args[] = {program.constData(), "-displayfd", fd.constData(), "-screen",  "0",
                          "1024x768x24",       "-nolisten",  "tcp",          "-noreset", nullptr};
    if (::posix_spawn(&m_server, program.constData(), nullptr, nullptr, const_cast<char**>(args), environ) != 0)
        m_server = 0;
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
    const QByteArray program = QFile::encodeName(openbox);
    const char* args[] = {program.constData(), "--sm-disable", nullptr};
    if (::posix_spawn(&m_manager, program.constData(), nullptr, nullptr, const_cast<char**>(args), environ) != 0) {
        m_manager = 0;
        m_why = QStringLiteral("openbox did not start");
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!managerRuns()) {
        if (waited.elapsed() > 30000 || ::waitpid(m_manager, nullptr, WNOHANG) == m_manager) {
            m_manager = 0;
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
