/*
 * Sends GET and form POST requests through one network manager and turns each tracked reply into a
 * Reply for its callback. request() sets up TLS, timeout and redirects, limitAnswer() aborts an
 * answer that grows too large, and track() waits for the end and lets outcome() sort it into
 * success, HTTP failure or network failure.
 */
#include "cloud/CloudHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace qk {

namespace {

// Set on the reply itself, this lets outcome() tell an oversized answer from other aborted ones.
const char* const kTooLarge = "qkAnswerTooLarge";

} // namespace

CloudHttp::CloudHttp(const QList<QSslCertificate>& authorities, QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_authorities(authorities) {}

QNetworkRequest CloudHttp::request(const QUrl& url, const Headers& headers) const {
    QNetworkRequest req(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Replaces the default list, so a server whose certificate does not chain to m_authorities
    // fails the handshake.
    ssl.setCaCertificates(m_authorities);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(ssl);
    req.setTransferTimeout(m_inactivityMs);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Qt would send the Authorization header and re-post the body to wherever a redirect points.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : headers)
        req.setRawHeader(name, value);
    return req;
}

QNetworkReply* CloudHttp::get(const QUrl& url, const Headers& headers, Done done) {
    return track(get(request(url, headers)), std::move(done));
}

// The reply is returned without track(), so nothing here frees it or reads its outcome.
QNetworkReply* CloudHttp::get(const QNetworkRequest& request) {
    QNetworkReply* reply = m_manager->get(request);
    limitAnswer(reply);
    return reply;
}

QNetworkReply* CloudHttp::post(const QUrl& url, const Headers& headers, const QByteArray& body, Done done) {
    QNetworkRequest req = request(url, headers);
    // Set after the caller's headers, so it replaces a Content-Type given there.
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = m_manager->post(req, body);
    limitAnswer(reply);
    return track(reply, std::move(done));
}

void CloudHttp::limitAnswer(QNetworkReply* reply) {
    // Counted as it arrives, whether or not the caller has read it yet; a length announced beyond the limit ends
    // the transfer before its first byte.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 while the size is unknown, which passes this test and leaves the
        // received count to decide.
        if (received <= kMaxAnswerBytes && total <= kMaxAnswerBytes)
            return;
        // Marked before abort(), which emits finished at once and so runs outcome() inside that
        // call.
        reply->setProperty(kTooLarge, true);
        reply->abort();
    });
}

QNetworkReply* CloudHttp::track(QNetworkReply* reply, Done done) {
    // With `this` as context, the callback is dropped if this object is destroyed first.
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        reply->deleteLater();
        const Reply result = outcome(reply);
        if (done)
            done(result);
    });
    return reply;
}

CloudHttp::Reply CloudHttp::outcome(QNetworkReply* reply) {
    Reply r;
    if (reply->property(kTooLarge).toBool()) {
        r.failure = Failure::Network;
        r.statusText = QStringLiteral("The answer is larger than %1 MiB").arg(kMaxAnswerBytes >> 20);
        return r;
    }
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->isOpen() ? reply->readAll() : QByteArray(); // an aborted reply is closed
    const QNetworkReply::NetworkError error = reply->error();
    // The status alone does not prove success: an answer cut short after "200" has an error set
    // and ends as a network failure, with its status and partial body still filled in.
    if (error == QNetworkReply::NoError && r.status >= 200 && r.status < 300) {
        r.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return r;
    }
    if (r.status >= 300) {
        r.failure = Failure::Http;
        r.statusText = QString::number(r.status) + QLatin1Char(' ') +
                       reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    } else {
        // No answer at all (or one cut short): the connection is what failed.
        r.failure = Failure::Network;
        r.statusText = reply->errorString();
    }
    return r;
}

} // namespace qk
