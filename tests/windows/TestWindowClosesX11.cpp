// Every window closed by a real window manager (openbox on a private X server) with Alt+F4, as a user closes it: it
// does what the window's own Back, Cancel or No does, or the close is refused while a job that cannot be cancelled
// runs.

#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "tests/support/DesktopTestMain.h"
#include "tests/windows/WindowCloses.h"

#include <QApplication>
#include <QStandardPaths>
#include <QWindow>
#include <QtTest>

using namespace qk;

namespace {

test::XDesktop g_desktop;
bool g_server = false;

// Notes each close event that reaches a window, so the test knows when the window manager's close has been answered.
class CloseSeen : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        seen = seen || event->type() == QEvent::Close;
        return false;
    }
};

// Alt+F4 on the window, given the focus as the user gives it, and the close the window manager sends.
void closeWithAltF4(QWidget* window) {
    CloseSeen closes;
    const QPointer<QWindow> handle = window->windowHandle();
    handle->installEventFilter(&closes);
    QVERIFY(
        test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(window->winId())}));
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(test::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")}));
    QTRY_VERIFY(closes.seen);
    if (handle)
        handle->removeEventFilter(&closes);
}

} // namespace

class TestWindowClosesX11 : public QObject {
    Q_OBJECT

    std::unique_ptr<test::CloseScene> m_world;

private slots:
    void initTestCase() {
        if (!g_server)
            QSKIP(qPrintable(QStringLiteral("no X server with openbox and xdotool: ") + g_desktop.why()));
        test::registerCloseOpeners();
    }
    void init() { m_world = std::make_unique<test::CloseScene>(); }
    void cleanup() { m_world.reset(); }

    void altF4DoesWhatTheWindowsWayOutDoes_data() { test::addCloseRows(); }
    void altF4DoesWhatTheWindowsWayOutDoes() {
        QFETCH(int, stop);
        test::checkClose(*m_world, stop, closeWithAltF4);
    }

    // The lock screen is none of the window manager's: Alt+F4 reaches it as any key does and brings its unlock
    // panel; the lock stays, with its grab.
    void theLockScreenTakesAltF4AsAKey() {
        PCLockPassword = QStringLiteral("pw");
        QPointer<TScrSaverForm> lock = new TScrSaverForm;
        QVERIFY(lock->StartLock());
        QVERIFY(lock->hookInstalled());
        QVERIFY(QTest::qWaitForWindowExposed(lock));
        QVERIFY(test::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+F4")}));
        QTRY_VERIFY_WITH_TIMEOUT(lock && lock->unlockPanel() && lock->unlockPanel()->isVisible(), 20000);
        QTest::qWait(200);
        QVERIFY(lock && lock->isVisible() && lock->hookInstalled());
        lock->AbortLock();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ForgetPCLockPassword();
    }
};

int main(int argc, char** argv) {
    return test::runOnDesktop<TestWindowClosesX11>(argc, argv, g_desktop, test::XDesktop::Manager::Openbox, g_server);
}

#include "TestWindowClosesX11.moc"
