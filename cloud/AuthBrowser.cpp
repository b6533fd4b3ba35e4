#include "cloud/AuthBrowser.h"

#include "cloud/SignInLines.h"
#include "platform/SystemInfo.h"

#include <QEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

namespace qk {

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
    // The page follows the cloud window as it is dragged, minimized or brought forward.
    window()->installEventFilter(this);
}

AuthBrowser::~AuthBrowser() {
    stopHelper();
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
    m_helper->start(SystemInfo::executableDir() + QLatin1Char('/') + kHelperName, {});
    if (m_state != State::Starting)
        return;
    QByteArray pem;
    for (const QSslCertificate& authority : m_authorities)
        pem += authority.toPem();
    send(signin::line("trust", {pem.toBase64()}));
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        send(signin::line("transient", {QByteArray::number(quint64(window()->winId()))}));
    m_shown = false;
    place();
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
    const bool shown = isVisible() && !window()->isMinimized();
    if (shown) {
        const QPoint origin = mapToGlobal(QPoint(0, 0));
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

bool AuthBrowser::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        place();
        break;
    case QEvent::WindowActivate:
        send(signin::line("raise"));
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qk
