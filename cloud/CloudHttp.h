#pragma once
// The HTTPS client of the cloud windows and their download runs. Peers are verified against the system's
// certificate authorities plus the configured extra ones; a request that moves no byte for the inactivity limit is
// aborted. Every request carries credentials (a signed query, a token header, a form with secrets), so a redirect
// is followed only to the same scheme, host and port. Answers are held whole, so one larger than kMaxAnswerBytes is
// cut off. Replies come back through callbacks on the thread that owns the client, so the GUI never waits.

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace qk {

class CloudHttp : public QObject {
    Q_OBJECT
public:
    // Host not found, refused, timed out, TLS refused and the like are all "no network"; an HTTP error status is
    // the service's answer.
    enum class Failure { None, Network, Http };
    struct Reply {
        Failure failure = Failure::None;
        int status = 0; // HTTP status, 0 when no answer came
        QByteArray body;
        QString statusText; // the status line's reason, or the transport error's message
        bool ok() const { return failure == Failure::None; }
        // The service refused the credentials the request carried.
        bool rejected() const { return failure == Failure::Http && (status == 401 || status == 403); }
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Done = std::function<void(const Reply&)>;

    static constexpr int kInactivityLimitMs = 30000;
    // Listings and account answers are read whole into memory; a Dropbox folder of 10,000 entries with long paths
    // is well below this.
    static constexpr qint64 kMaxAnswerBytes = 16 << 20;

    explicit CloudHttp(const QList<QSslCertificate>& authorities, QObject* parent = nullptr);

    QNetworkReply* get(const QUrl& url, const Headers& headers, Done done);
    QNetworkReply* post(const QUrl& url, const Headers& headers, const QByteArray& body, Done done);
    // A GET of a request made by request(), for callers that read the reply as it streams; its answer is cut off
    // as every answer of this client is.
    QNetworkReply* get(const QNetworkRequest& request);
    // A request set up as every request of this client is.
    QNetworkRequest request(const QUrl& url, const Headers& headers = {}) const;
    QNetworkAccessManager* manager() const { return m_manager; }

    // How a finished reply ended; one cut off for its size reads as no network.
    static Reply outcome(QNetworkReply* reply);
    // Tests shorten the inactivity limit; the program keeps the default.
    void setInactivityLimit(int ms) { m_inactivityMs = ms; }

private:
    static void limitAnswer(QNetworkReply* reply);
    QNetworkReply* track(QNetworkReply* reply, Done done);

    QNetworkAccessManager* m_manager;
    QList<QSslCertificate> m_authorities;
    int m_inactivityMs = kInactivityLimitMs;
};

} // namespace qk
