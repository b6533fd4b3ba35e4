#pragma once
// The sign-in page inside a cloud window. The page itself is shown by a helper program (KavraSignIn) that carries
// the web engine; it is started when a page is first asked for and ends with this widget, so the program carries
// no browser while no sign-in page is shown, and a browser that cannot start costs the sign-in, not the program.
// On X11 the helper puts its window inside the cloud window's, at this widget's place, so the window manager sees one
// window: the page shows, hides, moves and stacks with the cloud window, and takes the keyboard when this widget gets
// the focus. Elsewhere its window lies over this widget's place and follows it. The window watches the page through
// urlChanged.

#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QProcess;
class QTimer;

namespace qk {

class AuthBrowser : public QWidget {
    Q_OBJECT
public:
    AuthBrowser(QWidget* parent, const QList<QSslCertificate>& authorities);
    ~AuthBrowser() override;

    // Starts the helper when it is not running; `started` learns whether it came up (at once when that is known).
    void whenReady(std::function<void(bool started)> started);
    void Navigate(const QUrl& url);
    // Where the page is, as the helper last told.
    QUrl LocationURL() const { return m_location; }
    // Runs `script` in the page and hands its result, as text, to `done`; nothing comes when the page has gone.
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done);
    // Ends the helper; a later page starts a fresh one.
    void release();
    bool isRunning() const { return m_state == State::Starting || m_state == State::Ready; }

signals:
    void urlChanged(const QUrl& url);
    void loadFinished(bool ok);
    // The page could not start, or its helper ended while in use; `why` is for the window's log.
    void failed(const QString& why);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class State { Idle, Starting, Ready, Broken };

    void start();
    void send(const QByteArray& line);
    void readHelper();
    void helperEnded(const QString& why);
    void stopHelper();
    // Tells the helper where the page goes and whether it shows.
    void place();
    void settle(bool started);
    void keyboardArrived();
    // Hands the keyboard to the page if the window holds it and the page is its focus, once the X server's time
    // of that moment has come.
    void offerKeyboard();
    void handKeyboard(quint32 time);

    QList<QSslCertificate> m_authorities;
    QProcess* m_helper = nullptr;
    QTimer* m_startLimit;
    State m_state = State::Idle;
    QByteArray m_read;
    QUrl m_location;
    QList<std::function<void(bool)>> m_waiting;
    QHash<QByteArray, std::function<void(const QVariant&)>> m_scripts;
    int m_nextScript = 0;
    bool m_shown = false;
    // The page lies inside this widget's window rather than over it.
    bool m_embedded = false;
    bool m_focusCheck = false;
    class FocusArrival;
    std::unique_ptr<FocusArrival> m_focusWatch;
};

} // namespace qk
