#pragma once
// A file's body fetched over a connection of our own and written straight to its sink on the caller's thread.
//
// The network manager reads on a thread of its own and hands every piece of a body (a TLS record or so) to the
// caller's thread as a posted event, with an allocation and two copies each: for a large file that costs about
// three times the CPU of the transfer itself. Here the socket is read into one reused buffer and the bytes go
// to the sink as they come. The connection is kept for the next file to the same server, as the manager would
// keep it, and one that the server closed while idle is opened again once.
//
// HTTP/1.1 GET only: bodies framed by a length, by chunks or by the end of the connection; redirects followed (never
// from https to http, and a request's Authorization is not sent on to another host).

#include "cloud/CloudHttp.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <vector>

class QIODevice;
class QSslSocket;

namespace qk {

class CloudFileStream : public QObject {
    Q_OBJECT
public:
    explicit CloudFileStream(QObject* parent = nullptr);
    ~CloudFileStream() override;

    // Sends `request` (its address, raw headers, TLS set-up and transfer timeout); a 2xx body goes to `sink`, an
    // error answer's body to the result. `finished` follows, once.
    void start(const QNetworkRequest& request, QIODevice* sink);
    // Ends the transfer in flight as failed ("Operation canceled"); `finished` is emitted before it returns.
    void abort();
    bool isFinished() const { return m_finished; }
    // How it ended; a sink that would not take the bytes reads as status -1, "write failed".
    const CloudHttp::Reply& result() const { return m_result; }

signals:
    // Body bytes written to the sink: this piece, all so far, and the whole (-1 when the server did not say).
    void received(qint64 piece, qint64 soFar, qint64 total);
    void finished();

private:
    enum class Stage { Head, Body, Complete };
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStage { Size, Data, DataEnd, Trailer };

    void begin(const QUrl& url);
    void connectFresh();
    void sendRequest();
    void readSocket();
    void socketEnded();
    // Takes bytes of the response; returns how many it used (less than `size` only once the response is whole).
    qint64 consume(const char* data, qint64 size);
    bool parseHead();
    qint64 consumeChunked(const char* data, qint64 size);
    bool takeLine(const char*& data, qint64& size, qint64& used);
    void deliver(const char* data, qint64 size);
    void responseComplete();
    void fail(const QString& why, int status = 0);
    void finish();
    void dropSocket();

    QNetworkRequest m_request;
    QUrl m_url;
    QIODevice* m_sink = nullptr;
    CloudHttp::Reply m_result;
    bool m_finished = true;
    int m_redirects = 0;

    CloudHttp::Headers m_headers; // the request's, less any a redirect to another server must not carry
    std::unique_ptr<QSslSocket> m_socket;
    std::vector<std::unique_ptr<QSslSocket>> m_retired;
    QString m_origin;        // scheme, host and port the socket is connected to
    bool m_reusable = false; // the last answer left the connection open and clean
    bool m_reused = false;   // this request went out on a connection kept from an earlier one
    bool m_retried = false;
    bool m_answered = false; // a byte of the answer arrived
    QByteArray m_readBuffer;
    QTimer m_idle;

    Stage m_stage = Stage::Head;
    QByteArray m_head;
    int m_status = 0;
    QString m_reason;
    QByteArray m_location;
    bool m_closeAfter = false;
    Framing m_framing = Framing::UntilClose;
    qint64 m_length = -1;
    qint64 m_bodyBytes = 0;
    ChunkStage m_chunkStage = ChunkStage::Size;
    qint64 m_chunkLeft = 0;
    QByteArray m_line;
    QByteArray m_errorBody;
};

} // namespace qk
