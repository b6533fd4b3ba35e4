#include "cloud/AuthBrowser.h"

#include "cloud/SignInLines.h"
#include "platform/SystemInfo.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QEvent>
#include <QProcess>
#include <QShowEvent>
#include <QTimer>
#include <xcb/xcb.h>

namespace qk {

// Tells when the X keyboard focus arrives at the window that holds the page (not at the page inside it), and the
// X server's time of a moment asked for with stamp(): the time of the property change that it makes, which the
// server reports back.
class AuthBrowser::FocusArrival : public QAbstractNativeEventFilter {
public:
    FocusArrival(std::function<void()> arrived, std::function<void(quint32)> stamped)
        : m_arrived(std::move(arrived)), m_stamped(std::move(stamped)) {}
    void watch(WId window) { m_window = xcb_window_t(window); }
    void stamp() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11 || m_window == XCB_NONE)
            return;
        xcb_connection_t* connection = x11->connection();
        if (m_stampAtom == XCB_ATOM_NONE) {
            static const char name[] = "_KAVRA_SERVER_TIME";
            xcb_intern_atom_reply_t* atom =
                xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
            m_stampAtom = atom ? atom->atom : XCB_ATOM_NONE;
            free(atom);
        }
        // Nothing appended is still a change: the window (whose property changes the toolkit listens to) hears of it
        // with the server's time.
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, m_window, m_stampAtom, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(connection);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || m_window == XCB_NONE)
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t kind = event->response_type & 0x7f;
        if (kind == XCB_FOCUS_IN) {
            const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
            if (focus->event == m_window && focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                m_arrived();
        } else if (kind == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == m_window && change->atom == m_stampAtom && m_stampAtom != XCB_ATOM_NONE)
                m_stamped(change->time);
        }
        return false;
    }

private:
    std::function<void()> m_arrived;
    std::function<void(quint32)> m_stamped;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_stampAtom = XCB_ATOM_NONE;
};

namespace {

const QString kHelperName = QStringLiteral("KavraSignIn");
// A web engine that has not shown its page by then is taken as one that cannot start.
constexpr int kStartLimitMs = 60000;
// How long a helper told to end gets before it is killed.
constexpr int kEndWaitMs = 2000;

} // namespace

AuthBrowser::AuthBrowser(QWidget* parent, const QList<QSslCertificate>& authorities)
    : QWidget(parent), m_authorities(authorities), m_startLimit(new QTimer(this)) {
    m_startLimit->setSingleShot(true);
    m_startLimit->setInterval(kStartLimitMs);
    connect(m_startLimit, &QTimer::timeout, this,
            [this] { helperEnded(QStringLiteral("The sign-in page did not start in time.")); });
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // The page lies in the cloud window's own X window, at this widget's place (a native window of this
        // widget's own would turn its siblings into native windows too, which the skin's see-through parts are
        // not drawn in). Clicks on the page reach the helper, so only the window's focus chain and its
        // activation bring the focus here.
        m_embedded = true;
        setFocusPolicy(Qt::TabFocus);
        m_focusWatch =
            std::make_unique<FocusArrival>([this] { keyboardArrived(); }, [this](quint32 time) { handKeyboard(time); });
        qApp->installNativeEventFilter(m_focusWatch.get());
    } else {
        // The page follows the cloud window as it is dragged or minimized.
        window()->installEventFilter(this);
    }
}

AuthBrowser::~AuthBrowser() {
    stopHelper();
}

void AuthBrowser::keyboardArrived() {
    // The window manager gives the keyboard to the cloud window itself whenever it brings it forward (a click on
    // its title band, a restore, a switch of windows): once the window has settled which part has the focus, the
    // page takes it on if that part is this.
    if (m_focusCheck)
        return;
    m_focusCheck = true;
    QTimer::singleShot(0, this, [this] {
        m_focusCheck = false;
        offerKeyboard();
    });
}

void AuthBrowser::offerKeyboard() {
    // Only while the cloud window is the active one and the page is its focus: the page may come up (or the
    // window's focus move to it) while the user works in another program, whose keys must stay there.
    if (!m_embedded || !m_helper || !hasFocus() || !window()->isActiveWindow())
        return;
    // The hand-over carries the server's time of this moment, when the window holds the keyboard: one that reaches
    // the helper after the keyboard went elsewhere is refused by the server, however late the helper reads it.
    m_focusWatch->stamp();
}

void AuthBrowser::handKeyboard(quint32 time) {
    if (time != XCB_CURRENT_TIME && hasFocus() && window()->isActiveWindow())
        send(signin::line("focus", {QByteArray::number(time)}));
}

void AuthBrowser::whenReady(std::function<void(bool started)> started) {
    if (m_state == State::Ready || m_state == State::Broken) {
        started(m_state == State::Ready);
        return;
    }
    m_waiting.append(std::move(started));
    start();
}

void AuthBrowser::Navigate(const QUrl& url) {
    if (m_state == State::Broken) {
        // Whoever waits for the page learns at once that none comes.
        QTimer::singleShot(0, this, [this] { emit loadFinished(false); });
        return;
    }
    start();
    send(signin::line("go", {signin::pack(url.toString(QUrl::FullyEncoded))}));
}

void AuthBrowser::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
    if (!isRunning())
        return;
    const QByteArray id = QByteArray::number(++m_nextScript);
    m_scripts.insert(id, std::move(done));
    send(signin::line("run", {id, signin::pack(script)}));
}

void AuthBrowser::release() {
    stopHelper();
    m_state = State::Idle;
}

void AuthBrowser::start() {
    if (m_state != State::Idle)
        return;
    m_state = State::Starting;
    m_helper = new QProcess(this);
    // The engine's own complaints go where the program's go.
    m_helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_helper, &QProcess::readyReadStandardOutput, this, &AuthBrowser::readHelper);
    connect(m_helper, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        helperEnded(status == QProcess::CrashExit
                        ? QStringLiteral("The sign-in page ended abnormally.")
                        : QStringLiteral("The sign-in page ended with exit code %1.").arg(code));
    });
    connect(m_helper, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            helperEnded(QStringLiteral("The sign-in page could not be started: ") + m_helper->errorString());
    });
    m_startLimit->start();
    // The helper ends with this process, which it is told by its number.
    m_helper->start(SystemInfo::executableDir() + QLatin1Char('/') + kHelperName,
                    {QString::number(QCoreApplication::applicationPid())});
    if (m_state != State::Starting)
        return;
    QByteArray pem;
    for (const QSslCertificate& authority : m_authorities)
        pem += authority.toPem();
    send(signin::line("trust", {pem.toBase64()}));
    if (m_embedded) {
        send(signin::line("embed", {QByteArray::number(quint64(window()->winId()))}));
        m_focusWatch->watch(window()->winId());
    }
    m_shown = false;
    place();
    offerKeyboard();
}

void AuthBrowser::send(const QByteArray& line) {
    if (m_helper && isRunning())
        m_helper->write(line);
}

void AuthBrowser::readHelper() {
    m_read += m_helper->readAllStandardOutput();
    for (const QList<QByteArray>& line : signin::takeLines(m_read)) {
        const QByteArray& word = line.first();
        if (word == "ready" && m_state == State::Starting) {
            m_state = State::Ready;
            m_startLimit->stop();
            settle(true);
        } else if (word == "url") {
            m_location = QUrl(signin::unpack(line.value(1)), QUrl::StrictMode);
            emit urlChanged(m_location);
        } else if (word == "loaded") {
            emit loadFinished(line.value(1) == "1");
        } else if (word == "focused") {
            // The user clicked into the page: it is where keys go when the window next takes the keyboard.
            setFocus(Qt::MouseFocusReason);
        } else if (word == "result") {
            if (auto done = m_scripts.take(line.value(1)))
                done(QVariant(signin::unpack(line.value(2))));
        }
        // The window may have let the page go on any of these.
        if (!m_helper)
            return;
    }
}

void AuthBrowser::helperEnded(const QString& why) {
    if (!isRunning())
        return;
    m_state = State::Broken;
    m_startLimit->stop();
    m_scripts.clear();
    m_read.clear();
    QProcess* helper = m_helper;
    m_helper = nullptr;
    helper->disconnect(this);
    helper->kill();
    helper->waitForFinished(kEndWaitMs);
    helper->deleteLater();
    settle(false);
    emit failed(why);
}

void AuthBrowser::stopHelper() {
    m_startLimit->stop();
    m_scripts.clear();
    m_read.clear();
    if (!m_helper)
        return;
    QProcess* helper = m_helper;
    m_helper = nullptr;
    helper->disconnect(this);
    // The end of its input ends the helper; the engine gets a moment to close its page.
    helper->closeWriteChannel();
    if (!helper->waitForFinished(kEndWaitMs)) {
        helper->kill();
        helper->waitForFinished(kEndWaitMs);
    }
    delete helper;
}

void AuthBrowser::settle(bool started) {
    const QList<std::function<void(bool)>> waiting = std::exchange(m_waiting, {});
    for (const auto& done : waiting)
        done(started);
}

void AuthBrowser::place() {
    if (!m_helper)
        return;
    const bool shown = isVisible() && (m_embedded || !window()->isMinimized());
    if (shown) {
        const QPoint origin = m_embedded ? mapTo(window(), QPoint(0, 0)) : mapToGlobal(QPoint(0, 0));
        send(signin::line("place", {QByteArray::number(origin.x()), QByteArray::number(origin.y()),
                                    QByteArray::number(width()), QByteArray::number(height())}));
    }
    if (shown != m_shown)
        send(signin::line(shown ? "show" : "hide"));
    m_shown = shown;
}

void AuthBrowser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    place();
    // A page shown is what the user works in next; one only brought back with its window keeps the focus as it was.
    if (m_embedded && !event->spontaneous())
        setFocus(Qt::OtherFocusReason);
}

void AuthBrowser::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    place();
}

void AuthBrowser::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void AuthBrowser::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    place();
}

void AuthBrowser::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Keys go to the window that holds the X focus: the page's own.
    offerKeyboard();
}

bool AuthBrowser::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qk
