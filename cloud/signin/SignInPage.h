#pragma once
// The sign-in page of a cloud window, as the helper shows it: a web view on a private, off-the-record profile whose
// pages cannot raise script boxes, and which accepts a certificate error only when the chain verifies against the
// same authorities the cloud client trusts. It does what the window's lines ask and tells the window where the
// page went.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <functional>

class QWebEngineView;
class QWindow;
class QWebEngineProfile;
class QWebEnginePage;

namespace qk {

class SignInPage : public QObject {
    Q_OBJECT
public:
    // `say` writes one line back to the window.
    explicit SignInPage(std::function<void(const QByteArray&)> say);
    ~SignInPage() override;

    // One line from the window: its word and arguments.
    void handle(const QList<QByteArray>& line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run(const QByteArray& id, const QString& script);
    void raise();
    void embedView();
    // Gives the page the keyboard unless it went elsewhere after `time` (the X server's time of what asked for it).
    void takeKeyboard(quint32 time);
    // The keyboard is with the program's window the page lies in.
    bool windowHoldsKeyboard() const;

    std::function<void(const QByteArray&)> m_say;
    bool m_loading = false;
    QList<QPair<QByteArray, QString>> m_scripts;
    QList<QSslCertificate> m_authorities;
    QWebEngineProfile* m_profile;
    QWebEnginePage* m_page;
    QWebEngineView* m_view;
    // The program's window the page lies in, once it said so.
    QWindow* m_host = nullptr;
};

} // namespace qk
