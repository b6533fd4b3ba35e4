#include "cloud/AuthBrowser.h"

#include <QSslConfiguration>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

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

} // namespace

AuthBrowser::AuthBrowser(QWidget* parent, const QList<QSslCertificate>& authorities)
    : QWidget(parent), m_profile(new QWebEngineProfile(this)) {
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_page = new QuietPage(m_profile, this);
    m_page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
    // The engine's own store may lack the authorities the program was told to trust; such a chain is accepted
    // only when it verifies against exactly those authorities, for the host asked.
    connect(m_page, &QWebEnginePage::certificateError, this, [authorities](const QWebEngineCertificateError& e) {
        QWebEngineCertificateError error = e;
        const QList<QSslCertificate> chain = error.certificateChain();
        bool trusted = false;
        if (!chain.isEmpty() && error.isOverridable()) {
            // verify() reads the default authorities: for this one check they are exactly the client's.
            QSslConfiguration defaults = QSslConfiguration::defaultConfiguration();
            const QList<QSslCertificate> saved = defaults.caCertificates();
            defaults.setCaCertificates(authorities);
            QSslConfiguration::setDefaultConfiguration(defaults);
            trusted = QSslCertificate::verify(chain, error.url().host()).isEmpty();
            defaults.setCaCertificates(saved);
            QSslConfiguration::setDefaultConfiguration(defaults);
        }
        if (trusted)
            error.acceptCertificate();
        else
            error.rejectCertificate();
    });
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_page, &QWebEnginePage::urlChanged, this, &AuthBrowser::urlChanged);
    connect(m_page, &QWebEnginePage::loadFinished, this, &AuthBrowser::loadFinished);
}

AuthBrowser::~AuthBrowser() {
    // The page must go before its profile.
    delete m_view;
    delete m_page;
}

void AuthBrowser::Navigate(const QUrl& url) { m_page->load(url); }

QUrl AuthBrowser::LocationURL() const { return m_page->url(); }

void AuthBrowser::runJavaScript(const QString& script, std::function<void(const QVariant&)> done) {
    m_page->runJavaScript(script, [done](const QVariant& v) { done(v); });
}

} // namespace qk
