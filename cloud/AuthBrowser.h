#pragma once
// The sign-in page inside a cloud window: a web view on a private, off-the-record profile whose pages cannot raise
// script boxes, and which accepts a certificate error only when the chain verifies against the same authorities
// the cloud client trusts. The window watches the page through urlChanged.

#include <QList>
#include <QSslCertificate>
#include <QWidget>

class QWebEngineView;
class QWebEngineProfile;
class QWebEnginePage;

namespace qk {

class AuthBrowser : public QWidget {
    Q_OBJECT
public:
    AuthBrowser(QWidget* parent, const QList<QSslCertificate>& authorities);
    ~AuthBrowser() override;

    void Navigate(const QUrl& url);
    QUrl LocationURL() const;
    // Runs `script` in the page and hands its result to `done` (on the GUI thread).
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> done);
    QWebEngineView* view() const { return m_view; }

signals:
    void urlChanged(const QUrl& url);
    void loadFinished(bool ok);

private:
    QWebEngineProfile* m_profile;
    QWebEnginePage* m_page;
    QWebEngineView* m_view;
};

} // namespace qk
