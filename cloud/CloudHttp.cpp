#include "cloud/CloudHttp.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>

namespace qk {

CloudHttp::CloudHttp(const QList<QSslCertificate>& authorities, QObject* parent)
    : QObject(parent), m_manager(new QNetworkAccessManager(this)), m_authorities(authorities) {}

QNetworkRequest CloudHttp::request(const QUrl& url, const Headers& headers) const {
    QNetworkRequest req(url);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(m_authorities);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    req.setSslConfiguration(ssl);
    req.setTransferTimeout(m_inactivityMs);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    for (const auto& [name, value] : headers)
        req.setRawHeader(name, value);
    return req;
}

QNetworkReply* CloudHttp::get(const QUrl& url, const Headers& headers, Done done) {
    return track(m_manager->get(request(url, headers)), std::move(done));
}

QNetworkReply* CloudHttp::post(const QUrl& url, const Headers& headers, const QByteArray& body, Done done) {
    QNetworkRequest req = request(url, headers);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return track(m_manager->post(req, body), std::move(done));
}

QNetworkReply* CloudHttp::track(QNetworkReply* reply, Done done) {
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
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->isOpen() ? reply->readAll() : QByteArray(); // an aborted reply is closed
    const QNetworkReply::NetworkError error = reply->error();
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
