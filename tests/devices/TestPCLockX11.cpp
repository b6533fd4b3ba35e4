// The PC lock on a real X server (a private Xvfb): the grab keeps every other client from the keyboard, keys
// reach the unlock panel, a wrong password keeps the grab, the right one releases it.

#include "app/FormRegistry.h"
#include "core/Wording.h"
#include "devices/PCLock.h"
#include "devices/ScreenSaver.h"
#include "devices/SetPCLock.h"
#include "devices/UnPCLock.h"
#include "tests/devices/PCLockFixture.h"
#include "tests/support/DesktopTestMain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>
#include <xcb/xcb.h>

using namespace qk;

namespace {

qk::test::XDesktop g_desktop;
bool g_server = false;
using qk::test::xdotool;

// What another program gets when it asks for the keyboard now.
int outsideKeyboardGrab() {
    xcb_connection_t* outside = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(outside)) {
        xcb_disconnect(outside);
        return -1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(outside)).data->root;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        outside, xcb_grab_keyboard(outside, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const int status = reply ? reply->status : -1;
    free(reply);
    xcb_disconnect(outside); // a grab it got goes with it
    return status;
}

QString label3(TUnPCLockForm* panel) {
    return panel->findChild<QLabel*>(QStringLiteral("Label3"))->text();
}

} // namespace

class TestPCLockX11 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!g_server)
            QSKIP(qPrintable(QStringLiteral("no private desktop: ") + g_desktop.why()));
    }
    void init() {
        m_lock = std::make_unique<test::PCLockFixture>();
        m_lock->standInForMainWindow();
    }
    void cleanup() { m_lock.reset(); }

    void theLockHoldsTheKeyboardUntilTheRightPassword() {
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_SUCCESS));
        auto* window = new TSetPCLockForm;
        window->findChild<QLineEdit*>(QStringLiteral("PWEdit"))->setText(QStringLiteral(" pw "));
        window->findChild<QLineEdit*>(QStringLiteral("ComfirmEdit"))->setText(QStringLiteral(" pw "));
        window->OKBtnClick();
        QVERIFY(m_lock->dialogs.texts().isEmpty());
        QPointer<TScrSaverForm> lock = ScreenSaverForm;
        QVERIFY(lock);
        QVERIFY(lock->hookInstalled());
        QTRY_VERIFY(!SetPCLockForm);
        QCOMPARE(PCLockPassword, QStringLiteral(" pw "));
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_ALREADY_GRABBED));

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        QTRY_VERIFY(lock->unlockPanel() && lock->unlockPanel()->isVisible());
        TUnPCLockForm* panel = lock->unlockPanel();

        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--"), QStringLiteral("pw")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_COMPARE(label3(panel), QStringLiteral("167"));
        QVERIFY(lock);
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_ALREADY_GRABBED));

        // A right click into the field and Escape: no menu comes and goes with the grab.
        const QPoint field = panel->findChild<QLineEdit*>(QStringLiteral("PWEdit"))->mapToGlobal(QPoint(10, 10));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(field.x()), QString::number(field.y()),
                         QStringLiteral("click"), QStringLiteral("3")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_ALREADY_GRABBED));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        QTRY_VERIFY(panel->isVisible());

        // The wrong password's wait is over before the right one is typed.
        QTRY_COMPARE_WITH_TIMEOUT(lock->RetryWaitMs(), 0, 5000);
        QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--"), QStringLiteral(" pw ")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY(!lock);
        QVERIFY(m_lock->mainWindow->isVisible());
        QVERIFY(PCLockPassword.isEmpty());
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_SUCCESS));
    }

    // A box the program asks during the lock comes up over it and takes its answer; the lock then goes on.
    void aBoxDuringTheLockCanBeAnswered() {
        PCLockPassword = QStringLiteral("pw");
        auto* lock = new TScrSaverForm;
        QVERIFY(lock->StartLock());
        QMessageBox box(QMessageBox::Information, QStringLiteral("Quillmere Kavra"), QStringLiteral("A run ended."));
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == &box, 3000);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY(!box.isVisible());
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_ALREADY_GRABBED));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("a")}));
        QTRY_VERIFY(lock->unlockPanel() && lock->unlockPanel()->isVisible());
    }

    // Another program holding the keyboard: no lock starts, nothing stays grabbed, the password window stays.
    void aGrabHeldElsewhereKeepsTheLockFromStarting() {
        xcb_connection_t* outside = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(outside)).data->root;
        free(xcb_grab_keyboard_reply(
            outside, xcb_grab_keyboard(outside, 1, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
            nullptr));
        auto* window = new TSetPCLockForm;
        window->findChild<QLineEdit*>(QStringLiteral("PWEdit"))->setText(QStringLiteral("pw"));
        window->findChild<QLineEdit*>(QStringLiteral("ComfirmEdit"))->setText(QStringLiteral("pw"));
        window->OKBtnClick();
        xcb_disconnect(outside);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ScreenSaverForm);
        QVERIFY(SetPCLockForm && SetPCLockForm->isVisible());
        QCOMPARE(outsideKeyboardGrab(), int(XCB_GRAB_STATUS_SUCCESS));
    }

private:
    std::unique_ptr<test::PCLockFixture> m_lock;
};

int main(int argc, char** argv) {
    // The grab is tried on a bare server: the lock must hold without a window manager's help.
    return qk::test::runOnDesktop<TestPCLockX11>(argc, argv, g_desktop, qk::test::XDesktop::Manager::None, g_server);
}

#include "TestPCLockX11.moc"
