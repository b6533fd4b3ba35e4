// The sign-in page of the Dropbox and Google Drive windows on a real X server with a window manager (a private
// Xvfb with openbox): the page is seen in its place whenever its window is (brought forward by a click on its title
// band, minimized and restored, moved), never above another program's window that covers it, and takes the keys
// typed into it. What the X server shows is read over a connection of the test's own.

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
#include "tests/support/TestCertificates.h"

#include <QApplication>
#include <QCheckBox>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <xcb/xcb.h>

using namespace qk;
using namespace qk::test;
using qk::test::xdotool;

namespace {

XDesktop g_desktop;
bool g_server = false;

// The X server as another program sees it.
class XView {
public:
    XView() : m_c(xcb_connect(nullptr, nullptr)) { m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }
    ~XView() { xcb_disconnect(m_c); }
    bool ok() const { return !xcb_connection_has_error(m_c); }

    QList<xcb_window_t> children(xcb_window_t w) const {
        QList<xcb_window_t> out;
        if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(tree);
            out = QList<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree));
            free(tree);
        }
        return out;
    }
    xcb_window_t parent(xcb_window_t w) const {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr);
        const xcb_window_t p = tree ? tree->parent : XCB_NONE;
        free(tree);
        return p;
    }
    // The child of the root that holds `w` (the window manager's frame of a program's window).
    xcb_window_t topOf(xcb_window_t w) const {
        for (xcb_window_t p = parent(w); p != XCB_NONE && p != m_root; p = parent(w))
            w = p;
        return w;
    }
    bool inside(xcb_window_t w, xcb_window_t ancestor) const {
        for (; w != XCB_NONE && w != m_root; w = parent(w))
            if (w == ancestor)
                return true;
        return false;
    }
    // Place among the root's children, bottom first; -1 when it is not there.
    int level(xcb_window_t w) const { return int(children(m_root).indexOf(topOf(w))); }
    bool viewable(xcb_window_t w) const {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr);
        const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
        return v;
    }
    // Where `w` is on the screen.
    QRect rect(xcb_window_t w) const {
        QRect r;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr);
        if (g && t)
            r = QRect(t->dst_x, t->dst_y, g->width, g->height);
        free(g);
        free(t);
        return r;
    }
    // The windows of process `pid` that are on the screen.
    QList<xcb_window_t> viewableOf(qint64 pid) const {
        QList<xcb_window_t> out;
        collect(m_root, quint32(pid), out);
        return out;
    }
    // Maps a plain window of this connection (another program, to the window manager) at `area`, in place of the
    // one it mapped before.
    void cover(const QRect& area) {
        if (m_cover != XCB_NONE)
            xcb_destroy_window(m_c, m_cover);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_cover = xcb_generate_id(m_c);
        const quint32 white[] = {screen->white_pixel};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_cover, m_root, qint16(area.x()), qint16(area.y()),
                          quint16(area.width()), quint16(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, white);
        // WM_NORMAL_HINTS with a place and size the user chose, which the window manager keeps.
        quint32 hints[18] = {1 | 2, quint32(area.x()), quint32(area.y()), quint32(area.width()),
                             quint32(area.height())};
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_cover, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(m_c, m_cover);
        xcb_flush(m_c);
    }
    // The window that has the keyboard.
    xcb_window_t focus() const {
        xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr);
        const xcb_window_t w = f ? f->focus : XCB_NONE;
        free(f);
        return w;
    }
    // Whether a window on the screen above `w`'s top-level window overlaps `area`.
    bool coveredAbove(xcb_window_t w, const QRect& area) const {
        const QList<xcb_window_t> tops = children(m_root);
        for (qsizetype i = tops.indexOf(topOf(w)) + 1; i > 0 && i < tops.size(); ++i)
            if (viewable(tops[i]) && rect(tops[i]).intersects(area))
                return true;
        return false;
    }

private:
    void collect(xcb_window_t w, quint32 pid, QList<xcb_window_t>& out) const {
        for (xcb_window_t child : children(w)) {
            if (!viewable(child))
                continue;
            if (pidOf(child) == pid)
                out.append(child);
            collect(child, pid, out);
        }
    }
    quint32 pidOf(xcb_window_t w) const {
        const char name[] = "_NET_WM_PID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, sizeof name - 1, name), nullptr);
        quint32 pid = 0;
        if (atom) {
            xcb_get_property_reply_t* p =
                xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            if (p && xcb_get_property_value_length(p) == 4)
                pid = *static_cast<quint32*>(xcb_get_property_value(p));
            free(p);
        }
        free(atom);
        return pid;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_cover = XCB_NONE;
};

QString id(WId w) {
    return QString::number(quint64(w));
}

bool clickAt(const QPoint& p) {
    return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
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

private:
    // Opens the window of `cloud` against its fake service and waits until its sign-in page shows.
    CloudFunctionForm* openAtThePage(const QString& cloud);
    AuthBrowser* page() const { return m_window->findChild<AuthBrowser*>(QStringLiteral("WebBrowser1")); }
    // The result of `script` in the page, once it came.
    QString inPage(const QString& script);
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
    m_scene->close(m_window.data());
    m_dropbox.reset();
    m_google.reset();
    m_x.reset();
    m_scene.reset();
}

CloudFunctionForm* TestSignInPageX11::openAtThePage(const QString& cloud) {
    TSyncFunctionForm* chooser = m_scene->chooser();
    if (cloud == QLatin1String("Dropbox")) {
        m_dropbox = std::make_unique<FakeDropbox>(m_certs->serverCertificate(), m_certs->serverKey());
        m_dropbox->autoApprove = false;
        if (!m_dropbox->listen() || !useFakeDropbox(*m_dropbox, m_certs->caPath()))
            return nullptr;
        m_window = m_scene->open<TDropBoxFunctionForm>([chooser] { chooser->DropboxNormalClick(); },
                                                       [chooser] { return chooser->dropboxWindow(); });
    } else {
        m_google = std::make_unique<FakeGoogleDrive>(m_certs->serverCertificate(), m_certs->serverKey());
        if (!m_google->listen() || !useFakeGoogleDrive(*m_google, m_certs->caPath()))
            return nullptr;
        m_window = m_scene->open<TGoogleDriveFunctionForm>([chooser] { chooser->GoogleDriveNormalClick(); },
                                                           [chooser] { return chooser->googleDriveWindow(); });
    }
    const QString sign =
        cloud == QLatin1String("Dropbox") ? QStringLiteral("/1/oauth/authorize") : QStringLiteral("/o/oauth2/approval");
    if (!m_window || !QTest::qWaitFor([&] { return page()->LocationURL().path() == sign; }, 30000) ||
        !QTest::qWaitFor([&] { return inPage(QStringLiteral("document.readyState")) == QLatin1String("complete"); },
                         30000))
        return nullptr;
    return m_window;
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

void TestSignInPageX11::thePageStaysWithItsWindow_data() {
    QTest::addColumn<QString>("cloud");
    QTest::newRow("Dropbox") << QStringLiteral("Dropbox");
    QTest::newRow("Google Drive") << QStringLiteral("Google Drive");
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
    QCOMPARE(inPage(QStringLiteral("document.body.insertAdjacentHTML('afterbegin', '<input id=\"typed\" "
                                   "style=\"position:fixed;left:0;top:0;width:240px;height:30px\">'); 'ok'")),
             QStringLiteral("ok"));
    const auto typed = [this] { return inPage(QStringLiteral("document.getElementById('typed').value")); };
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

int main(int argc, char** argv) {
    return qk::test::runOnDesktop<TestSignInPageX11>(argc, argv, g_desktop, qk::test::XDesktop::Manager::Openbox,
                                                     g_server);
}

#include "TestSignInPageX11.moc"
