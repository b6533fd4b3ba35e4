// The sign-in page of the Dropbox and Google Drive windows on a real X server with a window manager (a private
// Xvfb with openbox): the page is seen in its place whenever its window is (brought forward by a click on its title
// band, minimized and restored, moved), never above another program's window that covers it, and takes the keys
// typed into it, but never those meant for another program's window that is active. Its helper ends with the real
// program however that ends. What the X server shows is read over a connection of the test's own.

#include "app/FormRegistry.h"
#include "cloud/AuthBrowser.h"
#include "cloud/CloudFunctionForm.h"
#include "cloud/DropboxFunction.h"
#include "cloud/GoogleDrive.h"
#include "cloud/SyncFunction.h"
#include "core/Wording.h"
#include "tests/support/ChildProcesses.h"
#include "tests/support/CloudScene.h"
#include "tests/support/DesktopTestMain.h"
#include "tests/support/FakeDropbox.h"
#include "tests/support/FakeGoogleDrive.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/XView.h"

#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace qk;
using namespace qk::test;
using qk::test::xdotool;

namespace {

XDesktop g_desktop;
bool g_server = false;

QString id(WId w) {
    return QString::number(quint64(w));
}

bool clickAt(const QPoint& p) {
    return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

// The path of the page that asks the user to sign in.
QString signInPath(const QString& cloud) {
    return cloud == QLatin1String("Dropbox") ? QStringLiteral("/1/oauth/authorize")
                                             : QStringLiteral("/o/oauth2/approval");
}

void addCloudRows() {
    QTest::addColumn<QString>("cloud");
    QTest::newRow("Dropbox") << QStringLiteral("Dropbox");
    QTest::newRow("Google Drive") << QStringLiteral("Google Drive");
}

// Bytes written to the standard input of process `pid` that it has not read yet.
int bytesWaitingFor(qint64 pid) {
    const int fd = ::open(QByteArray("/proc/" + QByteArray::number(pid) + "/fd/0").constData(), O_RDONLY | O_NONBLOCK);
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0)
        waiting = 0;
    if (fd >= 0)
        ::close(fd);
    return waiting;
}

} // namespace

class TestSignInPageX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void thePageStaysWithItsWindow_data();
    void thePageStaysWithItsWindow();
    void aPageThatEndsLeavesNoHole_data();
    void aPageThatEndsLeavesNoHole();
    void keysStayWithTheActiveWindow_data();
    void keysStayWithTheActiveWindow();
    void thePageEndsWithTheProgram_data();
    void thePageEndsWithTheProgram();

private:
    // Starts the fake service of `cloud` and points the settings at it.
    bool serve(const QString& cloud);
    // Presses the tile of `cloud` (whose service runs) and waits until its window shows.
    CloudFunctionForm* openWindow(const QString& cloud);
    // Waits until the page of the open window shows the service's sign-in page, loaded.
    bool atTheSignInPage(const QString& cloud);
    // Opens the window of `cloud` against its fake service and waits until its sign-in page shows.
    CloudFunctionForm* openAtThePage(const QString& cloud) {
        return serve(cloud) && openWindow(cloud) && atTheSignInPage(cloud) ? m_window.data() : nullptr;
    }
    // The topmost window on the screen of process `pid` other than `other`, once there is one.
    xcb_window_t topWindowOf(qint64 pid, xcb_window_t other) const;
    AuthBrowser* page() const { return m_window->findChild<AuthBrowser*>(QStringLiteral("WebBrowser1")); }
    // The result of `script` in the page, once it came.
    QString inPage(const QString& script);
    // Puts a text field at the top left of the page, with the page's focus; true when it is there.
    bool addField();
    // What was typed into that field.
    QString typed();
    // The page's window on the screen; none while it is not viewable or is not exactly one.
    xcb_window_t pageWindow() const;
    // The page can be seen, where the window shows its place, and nothing stands over it.
    bool pageSeen() const;

    std::unique_ptr<TestCertificates> m_certs;
    std::unique_ptr<CloudScene> m_scene;
    std::unique_ptr<FakeDropbox> m_dropbox;
    std::unique_ptr<FakeGoogleDrive> m_google;
    std::unique_ptr<XView> m_x;
    QPointer<CloudFunctionForm> m_window;
    // Processes a case left behind, ended by the clean-up.
    QList<qint64> m_leftovers;
};

void TestSignInPageX11::initTestCase() {
    if (!g_server)
        QSKIP(qPrintable(QStringLiteral("no X server with a window manager: ") + g_desktop.why()));
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
    useNumberedWordings();
}

void TestSignInPageX11::init() {
    m_scene = std::make_unique<CloudScene>();
    m_x = std::make_unique<XView>();
    QVERIFY(m_x->ok());
}

void TestSignInPageX11::cleanup() {
    for (qint64 pid : std::exchange(m_leftovers, {}))
        if (!processGone(pid))
            ::kill(pid_t(pid), SIGKILL);
    m_scene->close(m_window.data());
    m_dropbox.reset();
    m_google.reset();
    m_x.reset();
    m_scene.reset();
}

bool TestSignInPageX11::serve(const QString& cloud) {
    if (cloud == QLatin1String("Dropbox")) {
        m_dropbox = std::make_unique<FakeDropbox>(m_certs->serverCertificate(), m_certs->serverKey());
        m_dropbox->autoApprove = false;
        return m_dropbox->listen() && useFakeDropbox(*m_dropbox, m_certs->caPath());
    }
    m_google = std::make_unique<FakeGoogleDrive>(m_certs->serverCertificate(), m_certs->serverKey());
    return m_google->listen() && useFakeGoogleDrive(*m_google, m_certs->caPath());
}

CloudFunctionForm* TestSignInPageX11::openWindow(const QString& cloud) {
    TSyncFunctionForm* chooser = m_scene->chooser();
    if (cloud == QLatin1String("Dropbox"))
        m_window = m_scene->open<TDropBoxFunctionForm>([chooser] { chooser->DropboxNormalClick(); },
                                                       [chooser] { return chooser->dropboxWindow(); });
    else
        m_window = m_scene->open<TGoogleDriveFunctionForm>([chooser] { chooser->GoogleDriveNormalClick(); },
                                                           [chooser] { return chooser->googleDriveWindow(); });
    return m_window;
}

bool TestSignInPageX11::atTheSignInPage(const QString& cloud) {
    return m_window && QTest::qWaitFor([&] { return page()->LocationURL().path() == signInPath(cloud); }, 30000) &&
           QTest::qWaitFor([&] { return inPage(QStringLiteral("document.readyState")) == QLatin1String("complete"); },
                           30000);
}

xcb_window_t TestSignInPageX11::topWindowOf(qint64 pid, xcb_window_t other) const {
    xcb_window_t top = XCB_NONE;
    (void)QTest::qWaitFor(
        [&] {
            top = XCB_NONE;
            for (xcb_window_t w : m_x->viewableOf(pid))
                if (w != other && (top == XCB_NONE || m_x->level(w) > m_x->level(top)))
                    top = w;
            return top != XCB_NONE;
        },
        30000);
    return top;
}

QString TestSignInPageX11::inPage(const QString& script) {
    std::optional<QString> result;
    QPointer<CloudFunctionForm> window = m_window;
    page()->runJavaScript(script, [&result](const QVariant& value) { result = value.toString(); });
    (void)QTest::qWaitFor([&] { return result.has_value() || !window; }, 10000);
    return result.value_or(QString());
}

xcb_window_t TestSignInPageX11::pageWindow() const {
    const QList<xcb_window_t> shown = m_x->viewableOf(childPid("KavraSignIn"));
    return shown.size() == 1 ? shown.first() : XCB_NONE;
}

bool TestSignInPageX11::pageSeen() const {
    const xcb_window_t shown = pageWindow();
    if (shown == XCB_NONE || !m_window->isVisible() || m_window->isMinimized())
        return false;
    const QRect place(page()->mapToGlobal(QPoint(0, 0)), page()->size());
    const xcb_window_t window = xcb_window_t(m_window->winId());
    return m_x->rect(shown) == place && !m_x->coveredAbove(shown, place) &&
           (m_x->inside(shown, window) || m_x->level(shown) > m_x->level(window));
}

bool TestSignInPageX11::addField() {
    return inPage(QStringLiteral("document.body.insertAdjacentHTML('afterbegin', '<input id=\"typed\" "
                                 "style=\"position:fixed;left:0;top:0;width:240px;height:30px\">'); "
                                 "document.getElementById('typed').focus(); 'ok'")) == QLatin1String("ok");
}

QString TestSignInPageX11::typed() {
    return inPage(QStringLiteral("document.getElementById('typed').value"));
}

void TestSignInPageX11::thePageStaysWithItsWindow_data() {
    addCloudRows();
}

void TestSignInPageX11::thePageStaysWithItsWindow() {
    QFETCH(QString, cloud);
    QVERIFY(openAtThePage(cloud));
    m_scene->main()->hide();
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);
    const xcb_window_t window = xcb_window_t(m_window->winId());
    const QPoint titleBand = m_window->mapToGlobal(QPoint(m_window->width() / 2, 8));

    // The user ticks Keep Login; then another program's window comes over the cloud window: the page stays below it.
    auto* keep = m_window->findChild<QCheckBox*>(QStringLiteral("KeepLoginCheckBox"));
    QVERIFY(clickAt(keep->mapToGlobal(QPoint(6, keep->height() / 2))));
    QTRY_VERIFY(keep->isChecked());
    const QRect place(page()->mapToGlobal(QPoint(0, 0)), page()->size());
    const auto cover = [&] {
        m_x->cover(place);
        return QTest::qWaitFor([&] { return m_x->coveredAbove(pageWindow(), place); }, 10000);
    };
    QVERIFY(cover());
    QVERIFY(!pageSeen());

    // A click on the window's title band brings it forward with its page.
    QVERIFY(clickAt(titleBand));
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);

    // The user types into a field of the page; covered and brought forward again, the page still takes the keys.
    QVERIFY(addField());
    QVERIFY(clickAt(page()->mapToGlobal(QPoint(20, 15))));
    QTRY_VERIFY(m_x->inside(m_x->focus(), pageWindow()));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--"), QStringLiteral("ann")}));
    QTRY_COMPARE(typed(), QStringLiteral("ann"));
    QVERIFY(cover());
    QVERIFY(clickAt(titleBand));
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);
    QTRY_VERIFY(m_x->inside(m_x->focus(), pageWindow()));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--"), QStringLiteral(" lee")}));
    QTRY_COMPARE(typed(), QStringLiteral("ann lee"));

    // Minimized and restored.
    QVERIFY(xdotool({QStringLiteral("windowminimize"), id(m_window->winId())}));
    QTRY_VERIFY(m_window->isMinimized());
    QVERIFY(!pageSeen());
    QVERIFY(xdotool({QStringLiteral("windowactivate"), id(m_window->winId())}));
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);

    // Moved by the window manager.
    const QPoint before = m_window->pos();
    QVERIFY(xdotool({QStringLiteral("windowmove"), id(m_window->winId()), QString::number(before.x() + 37),
                     QString::number(before.y() + 23)}));
    QTRY_VERIFY(m_window->pos() != before);
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);
    QVERIFY(m_x->inside(pageWindow(), window));
}

// The page's helper ends while the page shows: the window says the sign-in failed and gives the main window back;
// nothing of the page stays on the screen. A window that closes ends its page.
void TestSignInPageX11::aPageThatEndsLeavesNoHole_data() {
    QTest::addColumn<QString>("cloud");
    QTest::addColumn<bool>("killed");
    QTest::newRow("Dropbox, page killed") << QStringLiteral("Dropbox") << true;
    QTest::newRow("Google Drive, page killed") << QStringLiteral("Google Drive") << true;
    QTest::newRow("Dropbox, Back") << QStringLiteral("Dropbox") << false;
}

void TestSignInPageX11::aPageThatEndsLeavesNoHole() {
    QFETCH(QString, cloud);
    QFETCH(bool, killed);
    QVERIFY(openAtThePage(cloud));
    m_scene->main()->hide();
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);
    const qint64 helper = childPid("KavraSignIn");
    if (killed) {
        QVERIFY(::kill(pid_t(helper), SIGKILL) == 0);
        QTRY_COMPARE(m_scene->dialogs().texts(), QStringList{Wording[316]});
    } else {
        m_window->BackbtnClick();
        QVERIFY(m_scene->dialogs().texts().isEmpty());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_window, 15000);
    QVERIFY(m_scene->main()->isVisible());
    QCOMPARE(childPid("KavraSignIn"), qint64(0));
    QVERIFY(m_x->viewableOf(helper).isEmpty());
}

// The cloud window asks for the keyboard for its page, and the user moves on to another program's window before the
// page's helper has read that (the web engine can keep it busy for seconds): the keys typed stay in that window.
// Once the cloud window is activated again, its page takes them.
void TestSignInPageX11::keysStayWithTheActiveWindow_data() {
    addCloudRows();
}

void TestSignInPageX11::keysStayWithTheActiveWindow() {
    QFETCH(QString, cloud);
    QVERIFY(openAtThePage(cloud));
    m_scene->main()->hide();
    QTRY_VERIFY_WITH_TIMEOUT(pageSeen(), 10000);
    QVERIFY(addField());
    const auto activate = [](xcb_window_t w) {
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(w)});
    };
    m_x->cover(QRect(700, 600, 200, 100));
    const xcb_window_t other = m_x->coverWindow();
    QVERIFY(activate(other));
    QTRY_COMPARE(m_x->focus(), other);

    // The helper is held while the cloud window comes forward and asks, and the other window comes back.
    const qint64 helper = childPid("KavraSignIn");
    QVERIFY(::kill(pid_t(helper), SIGSTOP) == 0);
    QVERIFY(activate(xcb_window_t(m_window->winId())));
    QTRY_VERIFY(m_window->isActiveWindow());
    QTRY_VERIFY(bytesWaitingFor(helper) > 0);
    QVERIFY(activate(other));
    QTRY_COMPARE(m_x->focus(), other);
    QVERIFY(::kill(pid_t(helper), SIGCONT) == 0);
    // Once a script has run the helper has read every line before it.
    QCOMPARE(typed(), QString());
    QCOMPARE(m_x->focus(), other);
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--"), QStringLiteral("abc")}));
    QTRY_COMPARE(m_x->keysInCover(), 3);
    QCOMPARE(typed(), QString());

    QVERIFY(activate(xcb_window_t(m_window->winId())));
    QTRY_VERIFY(m_x->inside(m_x->focus(), pageWindow()));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--"), QStringLiteral("ann")}));
    QTRY_COMPARE(typed(), QStringLiteral("ann"));
    QCOMPARE(m_x->keysInCover(), 3);
}

// The program ends while its sign-in page shows, by the session's SIGTERM or by a SIGKILL: the page's helper and the
// web engine's processes below it end within seconds.
void TestSignInPageX11::thePageEndsWithTheProgram_data() {
    QTest::addColumn<QString>("cloud");
    QTest::addColumn<int>("signal");
    for (const char* cloud : {"Dropbox", "Google Drive"}) {
        QTest::addRow("%s, SIGTERM", cloud) << QString::fromLatin1(cloud) << int(SIGTERM);
        QTest::addRow("%s, SIGKILL", cloud) << QString::fromLatin1(cloud) << int(SIGKILL);
    }
}

void TestSignInPageX11::thePageEndsWithTheProgram() {
    QFETCH(QString, cloud);
    QFETCH(int, signal);
    m_scene->chooser()->hide();
    QVERIFY(serve(cloud));
    const FakeHttpsServer& service =
        cloud == QLatin1String("Dropbox") ? static_cast<FakeHttpsServer&>(*m_dropbox) : *m_google;
    acceptAgreementAndLanguage();
    QProcess program;
    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(programPath());
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();
    m_leftovers << pid;

    // Cloud on the main window, then the service's tile on the cloud chooser: the page shows the service's sign-in.
    const xcb_window_t main = topWindowOf(pid, XCB_NONE);
    QVERIFY(main != XCB_NONE);
    QVERIFY(clickAt(m_x->rect(main).topLeft() + QPoint(677, 379)));
    const xcb_window_t chooser = topWindowOf(pid, main);
    QVERIFY(chooser != XCB_NONE);
    QVERIFY(clickAt(m_x->rect(chooser).topLeft() +
                    (cloud == QLatin1String("Dropbox") ? QPoint(210, 272) : QPoint(590, 272))));
    const auto helper = [pid] {
        for (qint64 p : processTree(pid))
            if (processName(p) == "KavraSignIn")
                return p;
        return qint64(0);
    };
    QTRY_VERIFY_WITH_TIMEOUT(service.paths().contains(signInPath(cloud).toLatin1()), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_x->viewableOf(helper()).isEmpty(), 10000);
    const QList<qint64> page = processTree(helper());
    m_leftovers << page;
    QVERIFY2(std::any_of(page.begin(), page.end(), [](qint64 p) { return processName(p) == "QtWebEngineProc"; }),
             "the page is drawn by no process of the web engine");

    QVERIFY(::kill(pid_t(pid), signal) == 0);
    QVERIFY(program.waitForFinished(15000));
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(page.begin(), page.end(), processGone), 8000);
}

int main(int argc, char** argv) {
    return qk::test::runOnDesktop<TestSignInPageX11>(argc, argv, g_desktop, qk::test::XDesktop::Manager::Openbox,
                                                     g_server);
}

#include "TestSignInPageX11.moc"
