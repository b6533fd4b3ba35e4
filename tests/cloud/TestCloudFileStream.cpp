// The file stream against a local HTTPS server: a body arrives whole however it is framed, a kept connection carries
// the next file (and one the server cut while idle is opened again), redirects are followed but never to plain http
// and never with credentials to another server, and every failure ends the transfer as failed.

#include "cloud/CloudFileStream.h"
#include "tests/support/FakeHttpsServer.h"
#include "tests/support/TestCertificates.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QtTest>

using namespace qk;
using namespace qk::test;

namespace {

// Takes `room` bytes, then refuses, as a full disk does.
class FillingDevice : public QIODevice {
public:
    // Opens itself, so a test can hand it to a stream right away.
    explicit FillingDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    // A piece is taken whole or not at all. With room for 1000, a first piece of 600 leaves 400,
    // and a second of 600 is refused with -1.
    qint64 writeData(const char*, qint64 size) override {
        if (size > m_room)
            return -1;
        m_room -= size;
        return size;
    }

private:
    qint64 m_room;
};

// The size is also the seed, so the same size gives the same bytes on every run and a failure can
// be repeated.
QByteArray randomBytes(int size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator gen(size);
    for (char& c : out)
        c = char(gen.generate());
    return out;
}

// What one transfer left behind. `body` is what reached the sink, while `reply.body` is what the
// stream kept in its result; the tests check the two separately.
struct Fetched {
    CloudHttp::Reply reply;
    QByteArray body;
    qint64 soFar = 0;
    qint64 total = 0;
};

} // namespace

// Each test sets up its own server and stream, starts a transfer and turns the event loop until
// the stream reports its end. Only the certificates are shared.
class TestCloudFileStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bodiesArriveWhole_data();
    void bodiesArriveWhole();
    void keptConnectionCarriesTheNextFile();
    void redirects_data();
    void redirects();
    void errorAnswerKeepsItsStatus();
    void failuresAreNoNetwork_data();
    void failuresAreNoNetwork();
    void fullSinkEndsTheTransfer();
    void abortEndsAtOnce();

private:
    QNetworkRequest request(const QString& url, const CloudHttp::Headers& headers = {}, int inactivityMs = 20000);
    Fetched fetch(CloudFileStream& stream, const QNetworkRequest& request);
    std::unique_ptr<TestCertificates> m_certs;
};

// Runs once before the tests. If the certificates are not usable, Qt Test skips the rest, which
// would otherwise fail for the wrong reason.
void TestCloudFileStream::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
}

// Builds the request through a short-lived CloudHttp, so it carries that client's settings: the
// test authority and the inactivity limit. Only the request outlives the call.
QNetworkRequest TestCloudFileStream::request(const QString& url, const CloudHttp::Headers& headers, int inactivityMs) {
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    http.setInactivityLimit(inactivityMs);
    // The URL is parsed as already encoded, so escapes such as `%2C` stay as the test wrote them.
    return http.request(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode), headers);
}

// Runs one transfer into memory and waits for its end. The stream belongs to the caller, so
// several calls can share it and with it the kept connection.
Fetched TestCloudFileStream::fetch(CloudFileStream& stream, const QNetworkRequest& request) {
    Fetched out;
    QBuffer sink(&out.body);
    sink.open(QIODevice::WriteOnly);
    // Bounds the life of the connection below. The stream outlives this call, and without the
    // context a later `received` would write into locals that are gone.
    QObject context;
    connect(&stream, &CloudFileStream::received, &context, [&](qint64, qint64 soFar, qint64 total) {
        out.soFar = soFar;
        out.total = total;
    });
    stream.start(request, &sink);
    // The condition is tested before any waiting, so a transfer that ended inside `start` is
    // noticed too. After 20 seconds the wait gives up with a warning, and the caller's checks then
    // judge the unfinished result.
    if (!QTest::qWaitFor([&] { return stream.isFinished(); }, 20000))
        qWarning("no end");
    out.reply = stream.result();
    return out;
}

void TestCloudFileStream::bodiesArriveWhole_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("keepAlive");
    QTest::newRow("length, then closed") << int(HttpResponse::Framing::Length) << false;
    QTest::newRow("length, kept open") << int(HttpResponse::Framing::Length) << true;
    QTest::newRow("chunks") << int(HttpResponse::Framing::Chunked) << true;
    // Here the closing itself marks the end of the body, so this framing cannot go with a kept
    // connection.
    QTest::newRow("until the connection ends") << int(HttpResponse::Framing::UntilClose) << false;
}

void TestCloudFileStream::bodiesArriveWhole() {
    QFETCH(int, framing);
    QFETCH(bool, keepAlive);
    // 700017 bytes are no multiple of the 10000 set as `trickleBytes` below, so the body does not
    // divide into equal pieces. Declared before the server, it outlives the handler that refers to
    // it.
    const QByteArray body = randomBytes(700 * 1000 + 17);
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([&](const HttpRequest&) {
        HttpResponse r{200, "application/octet-stream", body};
        r.framing = HttpResponse::Framing(framing);
        r.keepAlive = keepAlive;
        r.trickleBytes = 10000;
        return r;
    });
    QVERIFY(server.listen());
    CloudFileStream stream;
    const Fetched got = fetch(stream, request(server.base() + "/Photos%20%282014%29/a%2C%20b.txt?sig=x%2By",
                                              {{"Authorization", "Bearer t"}}));
    QVERIFY2(got.reply.ok(), qPrintable(got.reply.statusText));
    QCOMPARE(got.reply.status, 200);
    // Sizes are compared first, so a short body is reported with its count.
    QCOMPARE(got.body.size(), body.size());
    QVERIFY(got.body == body);
    QCOMPARE(got.soFar, qint64(body.size()));
    // Only an announced length gives a total. With chunks, or a body that runs until the
    // connection ends, the total stays at -1 to the last report.
    QCOMPARE(got.total, framing == int(HttpResponse::Framing::Length) ? qint64(body.size()) : qint64(-1));
    QCOMPARE(server.requests().size(), 1);
    // The target must reach the server byte for byte. If `%2B` were turned into a plain `+`, for
    // example, a form-style reader would take it for a space.
    QCOMPARE(server.requests()[0].target, QByteArray("/Photos%20%282014%29/a%2C%20b.txt?sig=x%2By"));
    QCOMPARE(server.requests()[0].headers.value("authorization"), QByteArray("Bearer t"));
    // The port belongs in the header because it is not the default one for HTTPS.
    QCOMPARE(server.requests()[0].headers.value("host"), "127.0.0.1:" + QByteArray::number(server.port()));
}

void TestCloudFileStream::keptConnectionCarriesTheNextFile() {
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    // The answer contains the path asked for, so a body left over from an earlier file on the same
    // connection would show.
    server.setHandler([](const HttpRequest& r) {
        HttpResponse answer{200, "application/octet-stream", r.path() + "-body"};
        answer.keepAlive = true;
        return answer;
    });
    QVERIFY(server.listen());
    CloudFileStream stream;
    QCOMPARE(fetch(stream, request(server.base() + "/a")).body, QByteArray("/a-body"));
    QCOMPARE(fetch(stream, request(server.base() + "/b")).body, QByteArray("/b-body"));
    // Two files and one connection: the second went out on the one the first had left open.
    QCOMPARE(server.connections(), 1);

    // The server drops the idle connection; the stream has not heard of it when the next file goes out.
    server.abortConnections();
    const Fetched third = fetch(stream, request(server.base() + "/c"));
    QVERIFY2(third.reply.ok(), qPrintable(third.reply.statusText));
    QCOMPARE(third.body, QByteArray("/c-body"));
    // One connection for the first two files and one opened anew for the third. The caller sees a
    // normal success and nothing of the lost connection.
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.paths(), (QList<QByteArray>{"/a", "/b", "/c"}));
}

void TestCloudFileStream::redirects_data() {
    QTest::addColumn<QString>("location"); // %1: the server's port
    QTest::addColumn<bool>("arrives");
    // Empty means that the last request must carry no such header, or that no last request is
    // expected.
    QTest::addColumn<QByteArray>("authorizationAtEnd");
    QTest::newRow("same server") << "/real?x=1" << true << QByteArray("Bearer t");
    // The same port under another host name. That counts as another server, so the redirect is
    // followed but the header is dropped.
    QTest::newRow("another server") << "https://localhost:%1/real" << true << QByteArray();
    QTest::newRow("down to plain http") << "http://127.0.0.1:%1/real" << false << QByteArray();
    // The target is the start itself, so only a limit on redirects can end this row.
    QTest::newRow("in circles") << "/start" << false << QByteArray();
}

void TestCloudFileStream::redirects() {
    QFETCH(QString, location);
    QFETCH(bool, arrives);
    QFETCH(QByteArray, authorizationAtEnd);
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([&](const HttpRequest& r) {
        // The path is compared without its query, so `/real?x=1` is served here as well.
        if (r.path() == "/real")
            return HttpResponse{200, "application/octet-stream", "the file"};
        HttpResponse moved{302, "text/html", "<html>moved</html>"};
        // The port is put in when a request arrives, since it is known only after the server
        // listens. `replace` leaves a location without `%1` as it is.
        moved.headers << qMakePair(
            QByteArray("Location"),
            QString(location).replace(QLatin1String("%1"), QString::number(server.port())).toUtf8());
        moved.keepAlive = true;
        return moved;
    });
    QVERIFY(server.listen());
    CloudFileStream stream;
    const Fetched got = fetch(stream, request(server.base() + "/start", {{"Authorization", "Bearer t"}}));
    QCOMPARE(got.reply.ok(), arrives);
    if (!arrives) {
        QCOMPARE(int(got.reply.failure), int(CloudHttp::Failure::Network));
        // The redirect's own page must not end up in the file either.
        QVERIFY(got.body.isEmpty());
        QVERIFY(!server.paths().contains("/real"));
        // Nine is the first request and at most eight redirects followed after it.
        QVERIFY(server.requests().size() <= 9);
        return;
    }
    QCOMPARE(got.body, QByteArray("the file"));
    QCOMPARE(server.paths(), (QList<QByteArray>{"/start", "/real"}));
    // Index 1 is the request for the file itself, as the comparison of paths just showed.
    QCOMPARE(server.requests()[1].headers.value("authorization"), authorizationAtEnd);
}

// An error's body goes into the result, where the caller can read the service's message, and not
// into the sink. `trickleBytes` of 7 is well below its 27 bytes, so the message has to be put
// together from pieces.
void TestCloudFileStream::errorAnswerKeepsItsStatus() {
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([](const HttpRequest&) {
        HttpResponse r{404, "application/json", R"({"error": "File not found"})"};
        r.framing = HttpResponse::Framing::Chunked;
        r.trickleBytes = 7;
        return r;
    });
    QVERIFY(server.listen());
    CloudFileStream stream;
    const Fetched got = fetch(stream, request(server.base() + "/gone.txt"));
    QCOMPARE(int(got.reply.failure), int(CloudHttp::Failure::Http));
    QCOMPARE(got.reply.status, 404);
    QCOMPARE(got.reply.statusText, QStringLiteral("404 Not Found"));
    QCOMPARE(got.reply.body, QByteArray(R"({"error": "File not found"})"));
    QVERIFY(got.body.isEmpty()); // nothing of it reaches the file
}

// The row's word picks the fault: the handler and the set-up below look at it to choose the
// certificate, the cut, the framing or the silence.
void TestCloudFileStream::failuresAreNoNetwork_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("untrusted server") << "stranger";
    QTest::newRow("nobody listening") << "closed";
    QTest::newRow("cut inside the length") << "cut";
    QTest::newRow("cut inside a chunk") << "cut chunked";
    QTest::newRow("silent server") << "silent";
}

void TestCloudFileStream::failuresAreNoNetwork() {
    QFETCH(QString, how);
    const bool stranger = how == QLatin1String("stranger");
    FakeHttpsServer server(stranger ? m_certs->strangerCertificate() : m_certs->serverCertificate(),
                           stranger ? m_certs->strangerKey() : m_certs->serverKey());
    server.setHandler([&](const HttpRequest&) {
        HttpResponse r{200, "application/octet-stream", randomBytes(50000)};
        // Matches `cut` and `cut chunked`, so the second gets the early close here and its framing
        // from the next test. 20000 of 50000 bytes leave the body clearly unfinished.
        if (how.startsWith(QLatin1String("cut")))
            r.closeAfter = 20000;
        if (how == QLatin1String("cut chunked"))
            r.framing = HttpResponse::Framing::Chunked;
        if (how == QLatin1String("silent"))
            r.stallAfter = 100;
        return r;
    });
    QVERIFY(server.listen());
    // Taken while the server listens, because the `closed` row still needs the address after the
    // server has gone.
    const QString base = server.base();
    if (how == QLatin1String("closed"))
        server.close();
    CloudFileStream stream;
    // One second of inactivity is the limit, so the silent row ends long before the 20 seconds
    // `fetch` waits.
    const Fetched got = fetch(stream, request(base + "/f", {}, 1000));
    QCOMPARE(int(got.reply.failure), int(CloudHttp::Failure::Network));
    QVERIFY(!got.reply.statusText.isEmpty());
    // Only the result's body has to be empty. The sink is not checked, because in the cut rows
    // pieces may have reached it before the failure.
    QVERIFY(got.reply.body.isEmpty());
    // The certificate is refused during the handshake, before any request is sent.
    if (stranger)
        QVERIFY(server.requests().isEmpty());
}

// The server sends 300000 bytes without fault and the sink has room for 1000, so the failure comes
// from the writing side alone.
void TestCloudFileStream::fullSinkEndsTheTransfer() {
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([](const HttpRequest&) {
        return HttpResponse{200, "application/octet-stream", randomBytes(300000)};
    });
    QVERIFY(server.listen());
    CloudFileStream stream;
    FillingDevice disk(1000);
    stream.start(request(server.base() + "/f"), &disk);
    QVERIFY(QTest::qWaitFor([&] { return stream.isFinished(); }, 20000));
    QCOMPARE(int(stream.result().failure), int(CloudHttp::Failure::Network));
    // The server answered 200, but a failed write must not look like an answer, so no HTTP status
    // is reported. The text is what tells it from a lost connection.
    QCOMPARE(stream.result().status, -1);
    QCOMPARE(stream.result().statusText, QStringLiteral("write failed"));
}

void TestCloudFileStream::abortEndsAtOnce() {
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([](const HttpRequest& r) {
        HttpResponse answer{200, "application/octet-stream", randomBytes(400000)};
        if (r.path() == "/slow") {
            // 400000 bytes at 4096 a piece make 98 pieces, and 20 ms for each comes to about two
            // seconds. The abort after the first piece therefore falls in the middle of the
            // transfer.
            answer.trickleMs = 20;
            answer.trickleBytes = 4096;
        }
        return answer;
    });
    QVERIFY(server.listen());
    CloudFileStream stream;
    // Both spies are attached before the start, so no signal is missed.
    QSignalSpy finished(&stream, &CloudFileStream::finished);
    QSignalSpy received(&stream, &CloudFileStream::received);
    QByteArray sunk;
    QBuffer sink(&sunk);
    sink.open(QIODevice::WriteOnly);
    stream.start(request(server.base() + "/slow"), &sink);
    QVERIFY(received.wait(20000));
    stream.abort();
    QCOMPARE(finished.size(), 1); // at once, not on a later turn of the loop
    QCOMPARE(stream.result().statusText, QStringLiteral("Operation canceled"));
    QCOMPARE(int(stream.result().failure), int(CloudHttp::Failure::Network));
    const qsizetype pieces = received.size();
    // Ten times the 20 ms pause, enough for further pieces to show up if the stream were still
    // reading.
    QTest::qWait(200);
    QCOMPARE(received.size(), pieces); // nothing more arrives
    QCOMPARE(finished.size(), 1);

    // The same stream fetches the next file as usual.
    const Fetched next = fetch(stream, request(server.base() + "/fast"));
    QVERIFY(next.reply.ok());
    // The full size shows that nothing of the aborted body was counted into this one.
    QCOMPARE(next.body.size(), 400000);
}

QTEST_GUILESS_MAIN(TestCloudFileStream)
#include "TestCloudFileStream.moc"
