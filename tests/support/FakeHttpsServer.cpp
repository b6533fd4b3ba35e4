/*
 * Serves HTTP/1.1 over TLS on the loopback address, driven by the event loop. A new connection
 * goes to serve(), which gathers bytes until head and body are complete, records the request and
 * passes it to respond(). That asks the handler for an HttpResponse, or takes a 404 when none is
 * set, and sends it as its fields say: whole, from a file, cut short, stalled or in small pieces
 * at intervals.
 */
#include "tests/support/FakeHttpsServer.h"

#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <memory>

namespace qk::test {

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

// The body in chunks of `piece` bytes, each size line with an extension a reader must pass over.
QByteArray chunked(const QByteArray& body, int piece) {
    // A body of 10 bytes with piece 4 gives chunks headed 4;piece=0, 4;piece=4 and 2;piece=8, then
    // the final 0 chunk with a trailer. Sizes are hexadecimal, so 16 bytes are written as 10.
    // `piece` must be above 0 or the loop does not advance.
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += piece) {
        const QByteArray part = body.mid(at, piece);
        out += QByteArray::number(part.size(), 16) + ";piece=" + QByteArray::number(at) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\nX-Trailer: 1\r\n\r\n";
}

} // namespace

FakeHttpsServer::FakeHttpsServer(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : QObject(parent) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(config);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, [this] {
        while (m_server.hasPendingConnections())
            if (auto* socket = qobject_cast<QSslSocket*>(m_server.nextPendingConnection())) {
                ++m_connections;
                m_open << socket;
                serve(socket);
            }
    });
}

bool FakeHttpsServer::listen() {
    if (!m_server.listen(QHostAddress::LocalHost, m_port))
        return false;
    // Kept so that a listen() after close() asks for the same port again.
    m_port = m_server.serverPort();
    return true;
}

void FakeHttpsServer::close() {
    // Only stops new connections; those already open go on until they end or abortConnections()
    // cuts them.
    m_server.close();
}

void FakeHttpsServer::abortConnections() {
    // Sockets delete themselves after disconnecting, which turns their entries null.
    for (const QPointer<QSslSocket>& socket : std::as_const(m_open))
        if (socket)
            socket->abort();
    m_open.clear();
}

QList<QByteArray> FakeHttpsServer::paths() const {
    QList<QByteArray> out;
    for (const HttpRequest& r : m_requests)
        out << r.path();
    return out;
}

void FakeHttpsServer::serve(QSslSocket* socket) {
    // Shared with the handler below, so a request that arrives in several reads builds up in one
    // place.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        HttpRequest request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qint64 length = request.headers.value("content-length").toLongLong();
        // The 4 is the CR LF CR LF that ends the head. With headerEnd at 100 and 110 bytes read, 6
        // body bytes are there; a Content-Length of 10 waits for the next read, which parses the
        // head again.
        if (buffer->size() - headerEnd - 4 < length)
            return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->clear();
        socket->disconnect(this);
        m_requests << request;
        respond(socket, request);
    });
}

void FakeHttpsServer::respond(QSslSocket* socket, const HttpRequest& request) {
    const HttpResponse response = m_handler ? m_handler(request) : HttpResponse{404};
    QFile* bodyFile = nullptr;
    qint64 length = response.body.size();
    if (!response.bodyFile.isEmpty()) {
        // The file belongs to the socket and goes with it; one that cannot be opened is sent as an
        // empty body.
        bodyFile = new QFile(response.bodyFile, socket);
        length = bodyFile->open(QIODevice::ReadOnly) ? bodyFile->size() : 0;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    // The length is that of the full body even when a stall or early close cuts it: 1000 bytes
    // with stallAfter 300 announce 1000 and deliver 300. Any other framing sends neither header,
    // so only the end of the connection can end the body.
    if (response.framing == HttpResponse::Framing::Length)
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    else if (response.framing == HttpResponse::Framing::Chunked)
        head += "Transfer-Encoding: chunked\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += response.keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket->write(head);
    if (bodyFile) {
        // Keeps a few pieces queued and reads the next as the socket drains, so the file is never held whole.
        auto pump = [socket, bodyFile] {
            constexpr qint64 kQueued = 4 << 20;
            // Each call tops the queue up to about 4 MiB in pieces of 256 KiB.
            while (socket->bytesToWrite() < kQueued && bodyFile->isOpen() && !bodyFile->atEnd())
                socket->write(bodyFile->read(256 << 10));
            if (!bodyFile->isOpen() || bodyFile->atEnd()) {
                bodyFile->close();
                socket->disconnectFromHost();
            }
        };
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, pump);
        pump();
        return;
    }
    if (response.trickleMs <= 0) {
        QByteArray sent = response.stallAfter < 0 ? response.body : response.body.left(response.stallAfter);
        if (response.framing == HttpResponse::Framing::Chunked)
            sent = chunked(sent, response.trickleBytes);
        // Counts bytes after the chunk framing was added, so a cut can fall inside a chunk's size
        // line.
        if (response.closeAfter >= 0) {
            socket->write(sent.left(response.closeAfter));
            socket->disconnectFromHost();
            return;
        }
        socket->write(sent);
        if (response.stallAfter < 0 && !response.keepAlive)
            socket->disconnectFromHost();
        return;
    }
    // Trickles the body; the timer belongs to the socket, so a closed connection stops it.
    auto* timer = new QTimer(socket);
    auto sentSoFar = std::make_shared<qint64>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sentSoFar, response] {
        // With 10 bytes and trickleBytes 4, three ticks send 4, 4 and 2, and the fourth closes. A
        // stallAfter of 5 sends 4 and 1, then stops the timer and leaves the connection open.
        qint64 limit = response.stallAfter < 0 ? response.body.size() : response.stallAfter;
        if (*sentSoFar >= limit) {
            timer->stop();
            if (response.stallAfter < 0)
                socket->disconnectFromHost();
            return;
        }
        const QByteArray piece = response.body.mid(*sentSoFar, qMin<qint64>(response.trickleBytes, limit - *sentSoFar));
        *sentSoFar += piece.size();
        socket->write(piece);
    });
    timer->start(response.trickleMs);
}

} // namespace qk::test
