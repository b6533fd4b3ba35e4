#pragma once
// A private X server for tests that need real windows: Xvfb on a display it picks itself, and, as on a user's
// desktop, a window manager (openbox) on it. DISPLAY and QT_QPA_PLATFORM point at it from start() on, so start it
// before the QApplication is made. Both end with the test, also when it crashes or is killed.

#include <QString>
#include <sys/types.h>

namespace qk::test {

class XDesktop {
public:
    enum class Manager { None, Openbox };

    XDesktop() = default;
    ~XDesktop();
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // False, with the reason in why(), when Xvfb (or the window manager asked for) is missing or did not come up.
    bool start(Manager manager = Manager::Openbox);
    void stop();
    QString why() const { return m_why; }
    QByteArray display() const { return m_display; }
    // False, with the reason in why(), when the program `tool` that the test drives the desktop with is missing.
    bool needs(const QString& tool);
    pid_t serverPid() const { return m_server; }
    pid_t managerPid() const { return m_manager; }

    // Whether a desktop test must fail rather than skip when its desktop cannot be had: the CI script, which
    // installs every tool the desktop needs, says so (QK_DESKTOP_TESTS=required), so a missing tool is never
    // passed over in silence there.
    static bool required();

private:
    bool startServer();
    bool startManager();

    pid_t m_server = 0;
    pid_t m_manager = 0;
    QByteArray m_display;
    QString m_why;
};

// xdotool with these arguments on the current display; true when it ended well within 5 s.
bool xdotool(const QStringList& args);

} // namespace qk::test
