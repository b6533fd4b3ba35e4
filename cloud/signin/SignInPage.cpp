#include "cloud/signin/SignInPage.h"

#include "cloud/SignInLines.h"

#include <QGuiApplication>
#include <QInputEvent>
#include <QSslConfiguration>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>
#include <xcb/xcb.h>

namespace qk {

namespace {

// No page of a sign-in may stop the window with a box of its own.
class QuietPage : public QWebEnginePage {
public:
    QuietPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

bool verifiesAgainst(const QList<QSslCertificate>& chain, const QString& host,
                     const QList<QSslCertificate>& authorities) {
    // verify() reads the default authorities: in this process they are only ever the window's.
    QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
    defaults.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(defaults);
    return QSslCertificate::verify(chain, host).isEmpty();
}

} // namespace

SignInPage::SignInPage(std::function<void(const QByteArray&)> say)
    : m_say(std::move(say)), m_profile(new QWebEngineProfile(this)) {
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_page = new QuietPage(m_profile, this);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    // The engine's own store may lack the authorities the program was told to trust; such a chain is accepted
    // only when it verifies against exactly those authorities, for the host asked.
    connect(m_page, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& e) {
        QWebEngineCertificateError error = e;
        const QList<QSslCertificate> chain = error.certificateChain();
        if (!chain.isEmpty() && error.isOverridable() && verifiesAgainst(chain, error.url().host(), m_authorities))
            error.acceptCertificate();
        else
            error.rejectCertificate();
    });
    m_view = new QWebEngineView;
    m_view->setPage(m_page);
    m_view->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    m_view->setWindowTitle(QStringLiteral("Sign in"));
    connect(m_page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl& url) { m_say(signin::line("url", {signin::pack(url.toString(QUrl::FullyEncoded))})); });
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_loading = false;
        m_say(signin::line("loaded", {ok ? "1" : "0"}));
        for (const auto& [id, script] : std::exchange(m_scripts, {}))
            run(id, script);
    });
}

void SignInPage::run(const QByteArray& id, const QString& script) {
    m_page->runJavaScript(script, [this, id](const QVariant& value) {
        m_say(signin::line("result", {id, signin::pack(value.toString())}));
    });
}

bool SignInPage::windowHoldsKeyboard() const {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!m_host || !x11)
        return false;
    xcb_connection_t* connection = x11->connection();
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    xcb_window_t w = focus ? focus->focus : XCB_NONE;
    free(focus);
    // The keyboard is with the program's window or with a window inside it (the page's own).
    const auto host = xcb_window_t(m_host->winId());
    while (w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != host) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, w), nullptr);
        w = tree && tree->parent != tree->root ? tree->parent : XCB_NONE;
        free(tree);
    }
    return w == host;
}

void SignInPage::takeKeyboard(quint32 time) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!m_host || !x11 || !m_view->isVisible())
        return;
    // The window manager gives the keyboard to the program's window only; a page inside it takes it from there.
    // While the program's window is not on the screen the server refuses: the next focus line tries again. It also
    // refuses when the keyboard went elsewhere after `time`, so a hand-over asked for earlier never takes it back.
    xcb_connection_t* connection = x11->connection();
    free(xcb_request_check(connection, xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT,
                                                                   xcb_window_t(m_view->winId()), time)));
}

void SignInPage::embedView() {
    if (QWindow* window = m_view->windowHandle(); window && m_host && window->parent() != m_host)
        window->setParent(m_host);
}

bool SignInPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WinIdChange && watched == m_view)
        embedView();
    else if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->window() == m_view) {
        // The click itself put the page in front of the user: its time is when the keyboard was handed over.
        takeKeyboard(quint32(static_cast<QInputEvent*>(event)->timestamp()));
        m_say(signin::line("focused"));
    }
    return QObject::eventFilter(watched, event);
}

void SignInPage::raise() {
    // Stacking is the window system's; the offscreen one has none.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        m_view->raise();
}

SignInPage::~SignInPage() {
    // The page must go before its profile, and before the window it lies in.
    delete m_view;
    delete m_page;
    delete m_host;
}

void SignInPage::handle(const QList<QByteArray>& line) {
    const QByteArray& word = line.first();
    const auto arg = [&line](int i) { return line.value(i); };
    if (word == "trust") {
        m_authorities = QSslCertificate::fromData(QByteArray::fromBase64(arg(1)), QSsl::Pem);
    } else if (word == "embed") {
        // Inside the program's window the page is a part of it to the window manager: it shows, moves and stacks
        // with it and can never stand above another program's window that covers it.
        // The page's window is the host's child from here on: a window is embedded once.
        if (m_host)
            return;
        m_host = QWindow::fromWinId(WId(arg(1).toULongLong()));
        m_view->winId();
        embedView();
        // A click on the page takes the keyboard, as it would in a window of its own; a window made anew (the
        // engine does so once it draws) is put inside again.
        qApp->installEventFilter(this);
    } else if (word == "place") {
        m_view->setGeometry(arg(1).toInt(), arg(2).toInt(), arg(3).toInt(), arg(4).toInt());
    } else if (word == "show") {
        m_view->show();
        raise();
    } else if (word == "hide") {
        m_view->hide();
    } else if (word == "focus") {
        // Asked for while the window held the keyboard, at that time; the line may come late (the web engine takes
        // a while to start), when another program's window has the keyboard: then it stays there.
        const quint32 time = arg(1).toUInt();
        if (time != XCB_CURRENT_TIME && windowHoldsKeyboard())
            takeKeyboard(time);
    } else if (word == "go") {
        m_page->load(QUrl(signin::unpack(arg(1)), QUrl::StrictMode));
    } else if (word == "run") {
        // A script reads the page as the user sees it: one asked for while a page loads waits for it.
        if (m_loading)
            m_scripts.append({arg(1), signin::unpack(arg(2))});
        else
            run(arg(1), signin::unpack(arg(2)));
    }
}

} // namespace qk
