/*
 * Runs one GET at a time over a socket it owns. start() keeps the request and the sink, begin()
 * picks the kept connection or a new one, and sendRequest() resets the per-answer state and writes
 * the request. Arriving bytes go from readSocket() to consume(), which moves m_stage from Head
 * through Body to Complete and passes body bytes to deliver(). responseComplete() then begins
 * again at a redirect's target or fills in the result. Success and failure both end in finish(),
 * which sets m_finished; the reading loops recheck that flag, since a transfer can end in the
 * middle of a buffer.
 */
#include "cloud/CloudFileStream.h"

#include <QIODevice>
#include <QSslConfiguration>
#include <QSslSocket>
#include <cstring>

namespace qk {

namespace {

// Each read takes what the socket holds up to this; the socket itself buffers no more, so a sink slower than the
// line slows the line rather than fill memory.
constexpr qint64 kReadBufferBytes = 64 << 10;
// These bound what an answer can make this object hold: an unfinished head, one line of the chunk
// framing, and the kept part of an error body. Passing either of the first two fails the transfer;
// an error body is just cut at 1 MiB.
constexpr qsizetype kMaxHeadBytes = 64 << 10;
constexpr qsizetype kMaxLineBytes = 4096;
constexpr qsizetype kMaxErrorBodyBytes = 1 << 20;
constexpr int kMaxRedirects = 8;

int portOf(const QUrl& url) {
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// 300 and 304 are left out, so responseComplete() reports them as HTTP failures even if they carry
// a Location.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Names and values are pasted into the request text as they are, where a CR or LF would end the
// header line and begin another.
bool fitsInHeader(const QByteArray& text) {
    return !text.contains('\r') && !text.contains('\n');
}

QString protocolError() {
    return QStringLiteral("The server's answer could not be read");
}

} // namespace

CloudFileStream::CloudFileStream(QObject* parent) : QObject(parent), m_readBuffer(kReadBufferBytes, Qt::Uninitialized) {
    // Restarted by readSocket() at each piece of data, so it measures silence and not the whole
    // transfer: with a 30-second limit an hour's download passes as long as no gap reaches 30
    // seconds.
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] { fail(QStringLiteral("Connection timed out")); });
}

CloudFileStream::~CloudFileStream() {
    // Destroying a connected socket emits disconnected; cut off first, it cannot call
    // socketEnded() on an object already being destroyed.
    if (m_socket)
        m_socket->disconnect(this);
}

// The sink is held as a bare pointer and written from socket signals, so it must stay open and
// alive until the transfer ends. A refused header or URL emits finished before start() returns, so
// connect to the signal beforehand. The redirect count is reset here and not in begin(), because
// its limit covers the whole chain.
void CloudFileStream::start(const QNetworkRequest& request, QIODevice* sink) {
    // Sockets given up during the last transfer may have been on the stack then; here none is.
    m_retired.clear();
    m_request = request;
    m_sink = sink;
    m_result = {};
    m_finished = false;
    m_redirects = 0;
    m_headers.clear();
    for (const QByteArray& name : request.rawHeaderList()) {
        const QByteArray value = request.rawHeader(name);
        if (!fitsInHeader(name) || !fitsInHeader(value))
            return fail(QStringLiteral("A request header holds a line break"));
        // A copy, since a redirect may remove entries; m_request stays whole and still supplies
        // the timeout and the TLS set-up.
        m_headers.append({name, value});
    }
    begin(request.url());
}

void CloudFileStream::abort() {
    if (!m_finished)
        fail(QStringLiteral("Operation canceled"));
}

void CloudFileStream::begin(const QUrl& url) {
    m_url = url;
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty())
        return fail(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
    const QString origin =
        scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') + QString::number(portOf(url));
    // begin() runs again for each redirect followed, so each hop gets a retry of its own.
    m_retried = false;
    m_idle.setInterval(m_request.transferTimeout());
    // The state can lag behind the server: a close not yet noticed here passes this test, and the
    // retry in socketEnded() deals with it.
    if (m_socket && m_reusable && m_origin == origin && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_reused = true;
        sendRequest();
        return;
    }
    dropSocket();
    m_origin = origin;
    connectFresh();
}

// Both callers run dropSocket() first, so the assignment below does not destroy a socket that may
// still be emitting. Clearing m_reused also means that a failure on the new connection is not
// retried.
void CloudFileStream::connectFresh() {
    m_reused = false;
    m_reusable = false;
    m_socket = std::make_unique<QSslSocket>();
    QSslSocket* socket = m_socket.get();
    socket->setReadBufferSize(kReadBufferBytes);
    connect(socket, &QSslSocket::readyRead, this, &CloudFileStream::readSocket);
    connect(socket, &QAbstractSocket::errorOccurred, this, &CloudFileStream::socketEnded);
    connect(socket, &QAbstractSocket::disconnected, this, &CloudFileStream::socketEnded);
    // Started before connecting, so that the name lookup, the connection and the TLS handshake
    // fall under the limit too. A timeout of 0 leaves the timer off, and readSocket() restarts
    // only a running one.
    if (m_request.transferTimeout() > 0)
        m_idle.start();
    if (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        // The request waits for encrypted, because connected already fires before the TLS
        // handshake.
        connect(socket, &QSslSocket::encrypted, this, &CloudFileStream::sendRequest);
        socket->setSslConfiguration(m_request.sslConfiguration());
        socket->connectToHostEncrypted(m_url.host(), quint16(portOf(m_url)));
    } else {
        connect(socket, &QAbstractSocket::connected, this, &CloudFileStream::sendRequest);
        socket->connectToHost(m_url.host(), quint16(portOf(m_url)));
    }
}

// The state of an answer is reset here and not in connectFresh(), which a reused connection skips.
// A length of -1 means none was announced, as distinct from an announced 0.
void CloudFileStream::sendRequest() {
    m_stage = Stage::Head;
    m_head.clear();
    m_status = 0;
    m_reason.clear();
    m_location.clear();
    m_closeAfter = false;
    m_framing = Framing::UntilClose;
    m_length = -1;
    m_bodyBytes = 0;
    m_chunkStage = ChunkStage::Size;
    m_chunkLeft = 0;
    m_line.clear();
    m_errorBody.clear();
    m_answered = false;

    QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/'); // "https://host" and "https://host?q" ask for the root
    // Host carries a port only where the URL names one, and leaves out any user name and password.
    QByteArray out = "GET " + target + " HTTP/1.1\r\nHost: " +
                     m_url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto& [name, value] : m_headers)
        out += name + ": " + value + "\r\n";
    out += "Connection: keep-alive\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    if (m_request.transferTimeout() > 0)
        m_idle.start();
    m_socket->write(out);
}

// Reads until the socket is empty, since readyRead is not repeated for bytes left behind. The
// pointer is compared with m_socket on each round because consume() can end in dropSocket().
void CloudFileStream::readSocket() {
    QSslSocket* socket = m_socket.get();
    while (socket && !m_finished && socket == m_socket.get() && m_stage != Stage::Complete) {
        const qint64 got = socket->read(m_readBuffer.data(), m_readBuffer.size());
        if (got <= 0)
            break;
        m_answered = true;
        if (m_idle.isActive())
            m_idle.start();
        const qint64 used = consume(m_readBuffer.constData(), got);
        // A failure inside consume() has already dropped the socket and emitted finished; going on
        // would report the transfer twice.
        if (m_finished)
            return;
        if (m_stage == Stage::Complete) {
            // Bytes past the answer: the connection is not in a state to carry another request.
            if (used < got || socket->bytesAvailable() > 0)
                m_closeAfter = true;
            responseComplete();
            return;
        }
    }
}

// One close can raise both errorOccurred and disconnected; the sender check discards a signal from
// a socket that has since been given up.
void CloudFileStream::socketEnded() {
    QSslSocket* socket = qobject_cast<QSslSocket*>(sender());
    if (!socket || socket != m_socket.get())
        return;
    if (m_finished) {
        // A kept connection that the server closed while idle.
        dropSocket();
        return;
    }
    readSocket(); // what arrived before the end
    if (m_finished || socket != m_socket.get())
        return;
    // For this framing the close is the end marker. With a length or chunks, a stage of Body here
    // means that bytes are missing, so the close falls through to the failure below.
    if (m_stage == Stage::Body && m_framing == Framing::UntilClose) {
        m_stage = Stage::Complete;
        m_closeAfter = true;
        responseComplete();
        return;
    }
    // A kept connection that the server had closed before this request reached it: once more on a new one.
    if (m_reused && !m_answered && !m_retried) {
        // No byte of an answer arrived, so the sink holds nothing from this request and repeating
        // it cannot duplicate data.
        m_retried = true;
        dropSocket();
        connectFresh();
        return;
    }
    fail(socket->error() == QAbstractSocket::RemoteHostClosedError
             ? QStringLiteral("The connection closed before the whole answer arrived")
             : socket->errorString());
}

// One buffer may hold the end of the head and the start of the body, so each round gives the
// current stage its share and moves `used` on.
qint64 CloudFileStream::consume(const char* data, qint64 size) {
    qint64 used = 0;
    while (used < size && !m_finished && m_stage != Stage::Complete) {
        if (m_stage == Stage::Head) {
            const qsizetype before = m_head.size();
            m_head.append(data + used, size - used);
            // The blank line may straddle two reads, so the search steps back 3 bytes. With 10
            // bytes held before and a match at 8, `used` grows by 8 + 4 - 10 = 2: two of the four
            // bytes were old, and the body starts at the third new one.
            const qsizetype end = m_head.indexOf("\r\n\r\n", qMax<qsizetype>(0, before - 3));
            if (end < 0) {
                if (m_head.size() > kMaxHeadBytes)
                    fail(protocolError());
                return size;
            }
            used += end + 4 - before;
            // Cuts off the blank line and any body bytes appended with it; those are taken again
            // from `data`, starting at `used`.
            m_head.truncate(end + 2);
            if (!parseHead())
                return size;
            continue;
        }
        const char* at = data + used;
        const qint64 left = size - used;
        switch (m_framing) {
        case Framing::Length: {
            // Stops at the announced end: with 100 announced, 90 delivered and 25 at hand it takes
            // 10. The other 15 leave `used` short, which makes readSocket() give up the
            // connection.
            const qint64 take = qMin(left, m_length - m_bodyBytes);
            deliver(at, take);
            used += take;
            if (!m_finished && m_bodyBytes == m_length)
                m_stage = Stage::Complete;
            break;
        }
        case Framing::UntilClose:
            deliver(at, left);
            used += left;
            break;
        case Framing::Chunked:
            used += consumeChunked(at, left);
            break;
        }
    }
    return used;
}

// False means that fail() has run. After an interim answer m_stage is still Head and m_head is
// empty, so consume() goes on to collect the next head. 101 is refused because what follows it is
// another protocol.
bool CloudFileStream::parseHead() {
    const QList<QByteArray> lines = m_head.split('\n');
    m_head.clear();
    const QByteArray statusLine = lines.value(0).trimmed();
    const qsizetype first = statusLine.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : statusLine.indexOf(' ', first + 1);
    bool ok = false;
    // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so mid(9, 3) gives "200". Without a second
    // space, -1 takes the rest of the line.
    const int status = first < 0 ? 0 : statusLine.mid(first + 1, second < 0 ? -1 : second - first - 1).toInt(&ok);
    if (!statusLine.startsWith("HTTP/1.") || !ok || status < 100 || status > 999 || status == 101) {
        fail(protocolError());
        return false;
    }
    if (status < 200)
        return true; // an interim answer ("100 Continue"): the real one follows
    m_status = status;
    m_reason = second < 0 ? QString() : QString::fromLatin1(statusLine.mid(second + 1));
    // HTTP/1.1 connections stay open by default and 1.0 ones close; a Connection header below
    // overrides either.
    bool keepAlive = !statusLine.startsWith("HTTP/1.0");
    bool chunked = false;
    bool otherCoding = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 length = value.toLongLong(&ok);
            // The same length sent twice is accepted, but two different ones leave the end of the
            // body ambiguous.
            if (!ok || length < 0 || (m_length >= 0 && m_length != length)) {
                fail(protocolError());
                return false;
            }
            m_length = length;
        } else if (name == "transfer-encoding") {
            // Only the last coding tells where the body ends: "gzip, chunked" counts as chunked,
            // while "gzip" alone marks no end and the body runs to the close.
            const QByteArray last = value.split(',').last().trimmed().toLower();
            chunked = last == "chunked";
            otherCoding = !chunked;
        } else if (name == "connection") {
            for (const QByteArray& token : value.toLower().split(',')) {
                if (token.trimmed() == "close")
                    keepAlive = false;
                else if (token.trimmed() == "keep-alive")
                    keepAlive = true;
            }
        } else if (name == "location") {
            m_location = value;
        }
    }
    if (chunked)
        m_framing = Framing::Chunked;
    else if (!otherCoding && m_length >= 0)
        m_framing = Framing::Length;
    else
        m_framing = Framing::UntilClose;
    // A length beside a coding is not to be trusted for the next answer on the same connection.
    m_closeAfter = !keepAlive || m_framing == Framing::UntilClose || (chunked && m_length >= 0);
    // A zero length has to complete here, because consume() checks for the end only after taking
    // body bytes, and none will come.
    const bool noBody = status == 204 || status == 304 || (m_framing == Framing::Length && m_length == 0);
    m_stage = noBody ? Stage::Complete : Stage::Body;
    return true;
}

// Moves a line, or as much of it as has arrived, into m_line and advances the caller's three
// variables. False means a failure or an unfinished line, whose part stays in m_line for the next
// read; after a whole line the caller must clear m_line.
bool CloudFileStream::takeLine(const char*& data, qint64& size, qint64& used) {
    const auto* newline = static_cast<const char*>(std::memchr(data, '\n', size_t(size)));
    const qint64 take = newline ? newline - data + 1 : size;
    m_line.append(data, take);
    data += take;
    size -= take;
    used += take;
    if (m_line.size() > kMaxLineBytes) {
        fail(protocolError());
        return false;
    }
    return newline != nullptr;
}

// Cycles through Size, Data and DataEnd until a size of 0 leads to Trailer, where a blank line
// completes the answer. "5\r\nhello\r\n0\r\n\r\n" delivers 5 bytes. The position is kept in
// members, so a read may break off at any byte.
qint64 CloudFileStream::consumeChunked(const char* data, qint64 size) {
    qint64 used = 0;
    while (size > 0 && !m_finished && m_stage == Stage::Body) {
        switch (m_chunkStage) {
        case ChunkStage::Size: {
            if (!takeLine(data, size, used))
                break;
            const qsizetype extension = m_line.indexOf(';');
            bool ok = false;
            // Sizes are hexadecimal and may carry an extension: "1A;x=y" is cut at the semicolon
            // and gives 26.
            const qint64 length = m_line.left(extension < 0 ? m_line.size() : extension).trimmed().toLongLong(&ok, 16);
            m_line.clear();
            if (!ok || length < 0) {
                fail(protocolError());
                break;
            }
            m_chunkLeft = length;
            m_chunkStage = length == 0 ? ChunkStage::Trailer : ChunkStage::Data;
            break;
        }
        case ChunkStage::Data: {
            const qint64 take = qMin(size, m_chunkLeft);
            deliver(data, take);
            data += take;
            size -= take;
            used += take;
            m_chunkLeft -= take;
            if (m_chunkLeft == 0)
                m_chunkStage = ChunkStage::DataEnd;
            break;
        }
        case ChunkStage::DataEnd:
            if (!takeLine(data, size, used))
                break;
            // The line break after a chunk is framing, not body; anything else here means that
            // size and data are out of step.
            if (!m_line.trimmed().isEmpty())
                fail(protocolError());
            m_line.clear();
            m_chunkStage = ChunkStage::Size;
            break;
        case ChunkStage::Trailer: {
            if (!takeLine(data, size, used))
                break;
            const bool last = m_line.trimmed().isEmpty();
            m_line.clear();
            if (last)
                m_stage = Stage::Complete;
            break;
        }
        }
    }
    return used;
}

void CloudFileStream::deliver(const char* data, qint64 size) {
    if (size <= 0)
        return;
    // Counts error bodies too, including what the cap cuts off, since consume() compares this with
    // m_length to find the end.
    m_bodyBytes += size;
    if (m_status < 200 || m_status >= 300) {
        m_errorBody.append(data, qMin(size, kMaxErrorBodyBytes - m_errorBody.size()));
        return;
    }
    // A short write is a failure, because the rest of the piece is not kept for another try.
    if (m_sink->write(data, size) != size)
        return fail(QStringLiteral("write failed"), -1);
    emit received(size, m_bodyBytes, m_framing == Framing::Length ? m_length : -1);
}

void CloudFileStream::responseComplete() {
    // Stopped so that a kept connection does not time out between transfers.
    m_idle.stop();
    m_reusable = !m_closeAfter && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    if (!m_reusable)
        dropSocket();
    if (isRedirect(m_status) && !m_location.isEmpty()) {
        const QUrl target = m_url.resolved(QUrl::fromEncoded(m_location));
        // The eighth redirect is still followed; the ninth fails.
        if (++m_redirects > kMaxRedirects)
            return fail(QStringLiteral("Too many redirects"));
        if (!target.isValid() || (m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
                                  target.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0))
            return fail(QStringLiteral("Insecure redirect"));
        // Credentials meant for one server are not handed to another.
        if (target.host().compare(m_url.host(), Qt::CaseInsensitive) != 0 || portOf(target) != portOf(m_url))
            m_headers.removeIf(
                [](const auto& header) { return header.first.compare("authorization", Qt::CaseInsensitive) == 0; });
        begin(target);
        return;
    }
    m_result.status = m_status;
    if (m_status >= 200 && m_status < 300) {
        m_result.statusText = m_reason;
    } else {
        m_result.failure = CloudHttp::Failure::Http;
        m_result.statusText = QString::number(m_status) + QLatin1Char(' ') + m_reason;
        m_result.body = m_errorBody;
    }
    finish();
}

// The socket goes as well, since the unread rest of an answer would be taken for the start of the
// next one.
void CloudFileStream::fail(const QString& why, int status) {
    m_result = {};
    m_result.failure = CloudHttp::Failure::Network;
    m_result.status = status;
    m_result.statusText = why;
    dropSocket();
    finish();
}

void CloudFileStream::finish() {
    m_idle.stop();
    // Set before the signal, so that a slot asking isFinished() gets true.
    m_finished = true;
    emit finished();
}

void CloudFileStream::dropSocket() {
    m_reusable = false;
    if (!m_socket)
        return;
    // abort() emits disconnected at once, which would otherwise re-enter socketEnded() from here.
    m_socket->disconnect(this);
    m_socket->abort();
    // It may be the socket whose signal is being handled right now: it goes when the next transfer starts.
    m_retired.push_back(std::move(m_socket));
}

} // namespace qk
