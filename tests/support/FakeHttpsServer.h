#pragma once
// A small HTTPS server on 127.0.0.1 for the cloud tests: one request per connection, answered by a handler.
// Requests are recorded as received, target still percent-encoded.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <functional>

namespace qk::test {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray path() const { return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')); }
    QByteArray query() const { return target.contains('?') ? target.mid(target.indexOf('?') + 1) : QByteArray(); }
};

struct HttpResponse {
    HttpResponse(int status_ = 200, QByteArray type = "text/plain", QByteArray body_ = {})
        : status(status_), contentType(std::move(type)), body(std::move(body_)) {}
    int status;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Sends only this many bytes of the body and then keeps the connection open without a word (a stall);
    // -1 sends everything.
    qint64 stallAfter = -1;
    // Sends the body in pieces of this size, one every trickleMs (0: at once).
    int trickleMs = 0;
    int trickleBytes = 4096;
    // Streams the body from this file instead (for bodies too large to hold).
    QString bodyFile;
    // How the body is framed: by its length (the default), in chunks of trickleBytes, or by the end of the
    // connection alone.
    enum class Framing { Length, Chunked, UntilClose } framing = Framing::Length;
    // Keeps the connection open for the next request (bodies sent at once only).
    bool keepAlive = false;
    // Closes the connection after this many bytes of the body; -1 never.
    qint64 closeAfter = -1;
};

class FakeHttpsServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    FakeHttpsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);
    bool listen();
    void close();
    quint16 port() const { return m_port; }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<HttpRequest>& requests() const { return m_requests; }
    // Connections accepted so far.
    int connections() const { return m_connections; }
    // Cuts every open connection at once, as a server does to an idle one.
    void abortConnections();
    void clearRequests() { m_requests.clear(); }
    QList<QByteArray> paths() const;

private:
    void serve(QSslSocket* socket);
    void respond(QSslSocket* socket, const HttpRequest& request);

    QSslServer m_server;
    quint16 m_port = 0;
    Handler m_handler;
    QList<HttpRequest> m_requests;
    QList<QPointer<QSslSocket>> m_open;
    int m_connections = 0;
};

} // namespace qk::test
