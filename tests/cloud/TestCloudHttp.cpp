// The cloud client against a local HTTPS server: only peers of a trusted authority are talked to, and every way a
// connection can fail reads as "no network", while the service's own refusals keep their status. Credentials never
// follow a redirect to another server, and no answer is held beyond its limit.

#include "cloud/CloudHttp.h"
#include "cloud/DropboxClient.h"
#include "cloud/GoogleDriveClient.h"
#include "tests/support/FakeHttpsServer.h"
#include "tests/support/TestCertificates.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qk;
using namespace qk::test;

// Drives CloudHttp, and through it the Dropbox and Google clients, against servers on this machine
// whose certificates come from a test authority. Each test sets up a server with a handler, sends
// a request, turns the event loop until the callback has run, and then checks both the reply and
// what the server saw. The second half matters as much as the first: several tests pass only if
// certain bytes never reached a server. The certificates are made once in `initTestCase` and
// shared; servers and clients are new in each test.
class TestCloudHttp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersComeBack_data();
    void answersComeBack();
    void untrustedPeerIsNeverTalkedTo();
    void refusedConnectionIsNoNetwork();
    void silentPeerTimesOut();
    void credentialsStayWithTheirServer_data();
    void credentialsStayWithTheirServer();
    void oversizedAnswerIsNoNetwork_data();
    void oversizedAnswerIsNoNetwork();

private:
    // Sends a GET and waits for its callback, so the tests can read the reply like a return value.
    CloudHttp::Reply fetch(CloudHttp& http, const QUrl& url);
    std::unique_ptr<TestCertificates> m_certs;
};

void TestCloudHttp::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    // A failure here makes Qt Test skip the whole class, since no server could be trusted without
    // the certificates.
    QVERIFY(m_certs->ok());
}

CloudHttp::Reply TestCloudHttp::fetch(CloudHttp& http, const QUrl& url) {
    CloudHttp::Reply out;
    bool done = false;
    // The callback writes into locals by reference, so this function must not return before the
    // callback has run. The header lets a test see that a caller's headers arrive.
    http.get(url, {{"X-Probe", "1"}}, [&](const CloudHttp::Reply& r) {
        out = r;
        done = true;
    });
    // After 20 seconds a default reply is returned with a warning, and the test's own checks have
    // to fail on it.
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qWarning("no answer");
    return out;
}

void TestCloudHttp::answersComeBack_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failure");
    QTest::newRow("ok") << 200 << int(CloudHttp::Failure::None);
    QTest::newRow("refused token") << 401 << int(CloudHttp::Failure::Http);
    QTest::newRow("server error") << 500 << int(CloudHttp::Failure::Http);
}

void TestCloudHttp::answersComeBack() {
    QFETCH(int, status);
    QFETCH(int, failure);
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    // The status is captured by value, so the handler does not depend on the test's variable.
    server.setHandler([status](const HttpRequest&) { return HttpResponse{status, "text/plain", "answer"}; });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    const CloudHttp::Reply reply = fetch(http, QUrl(server.base() + "/x?a=%28b%29"));
    QCOMPARE(int(reply.failure), failure);
    QCOMPARE(reply.status, status);
    // The body is kept for refusals too, so a caller can read the service's message along with a
    // 401 or a 500.
    QCOMPARE(reply.body, QByteArray("answer"));
    // Only the 401 counts as a rejected sign-in. A 500 is a failure as well, but says nothing
    // about the token.
    QCOMPARE(reply.rejected(), status == 401);
    QCOMPARE(server.requests().size(), 1);
    // The escaped brackets must arrive as written, since a signature made over the URL would not
    // match a respelled one.
    QCOMPARE(server.requests()[0].target, QByteArray("/x?a=%28b%29"));
    QCOMPARE(server.requests()[0].headers.value("x-probe"), QByteArray("1"));
}

void TestCloudHttp::untrustedPeerIsNeverTalkedTo() {
    FakeHttpsServer server(m_certs->strangerCertificate(), m_certs->strangerKey());
    server.setHandler([](const HttpRequest&) { return HttpResponse{200, "text/plain", "secret"}; });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    // The URL carries a token on purpose: an empty request list at the end shows that it was never
    // sent.
    const CloudHttp::Reply reply = fetch(http, QUrl(server.base() + "/1/account/info?oauth_token=t"));
    QCOMPARE(int(reply.failure), int(CloudHttp::Failure::Network));
    QVERIFY(reply.body.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

// Listening first and closing afterwards gives an address that was just valid and has nobody
// behind it now.
void TestCloudHttp::refusedConnectionIsNoNetwork() {
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    QVERIFY(server.listen());
    const QString base = server.base();
    server.close();
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    QCOMPARE(int(fetch(http, QUrl(base + "/")).failure), int(CloudHttp::Failure::Network));
}

void TestCloudHttp::silentPeerTimesOut() {
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([](const HttpRequest&) {
        HttpResponse r{200, "text/plain", QByteArray(1000, 'x')};
        // The server stops after 10 of 1000 bytes. The answer has begun, so the limit must also
        // cover silence in the middle of a body.
        r.stallAfter = 10;
        return r;
    });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    // Pins the default. At 30 seconds it is longer than the 20 that `fetch` waits, so the test
    // needs the shorter limit set next.
    QCOMPARE(CloudHttp::kInactivityLimitMs, 30000);
    http.setInactivityLimit(1000);
    const CloudHttp::Reply reply = fetch(http, QUrl(server.base() + "/slow"));
    QCOMPARE(int(reply.failure), int(CloudHttp::Failure::Network));
}

// Seven calls with two statuses each give 14 rows. A 307 asks for the same method and body again,
// so following it would pass on a posted form, while a 302 is commonly followed with a GET.
void TestCloudHttp::credentialsStayWithTheirServer_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("status");
    for (const char* call : {"Dropbox account", "Dropbox access token", "Dropbox listing", "Google account",
                             "Google listing", "Google token refresh", "Google code exchange"})
        for (int status : {302, 307})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(call).arg(status))) << QString(call) << status;
}

void TestCloudHttp::credentialsStayWithTheirServer() {
    QFETCH(QString, call);
    QFETCH(int, status);
    // Both servers use the same certificate and trusted authority, so a refusal to go there cannot
    // come from the handshake. They differ only in their port, and that must be enough to make
    // them different servers.
    FakeHttpsServer elsewhere(m_certs->serverCertificate(), m_certs->serverKey());
    elsewhere.setHandler([](const HttpRequest&) { return HttpResponse{200, "application/json", "{}"}; });
    QVERIFY(elsewhere.listen());
    FakeHttpsServer service(m_certs->serverCertificate(), m_certs->serverKey());
    service.setHandler([&elsewhere, status](const HttpRequest& request) {
        HttpResponse moved{status, "text/plain", "moved"};
        // The redirect repeats the whole target with its query, so a client that simply followed
        // it would hand over any signed parameters in the URL.
        moved.headers << qMakePair(QByteArray("Location"), elsewhere.base().toUtf8() + request.target);
        return moved;
    });
    QVERIFY(service.listen());

    CloudSettings settings;
    // All four service addresses lead to the local server, so no call can reach the real services.
    for (QString* base : {&settings.DropboxApiBase, &settings.DropboxContentBase, &settings.GoogleAccountsBase,
                          &settings.GoogleApiBase})
        *base = service.base();
    settings.DropboxConsumerKey = "consumer";
    settings.DropboxConsumerSecret = "consumerSecret";
    settings.GoogleClientId = "client";
    settings.GoogleClientSecret = "googleClientSecret";
    settings.GoogleRefreshClientId = "refreshClient";
    settings.GoogleRefreshClientSecret = "googleRefreshSecret";
    settings.CaCertificates = m_certs->caPath();
    DropboxClient dropbox(settings);
    // The sign-in is filled in as if its earlier steps were done: the request token for the
    // exchange, the access token for the signed calls.
    dropbox.RequestTokenResponse = "oauth_token_secret=s&oauth_token=dropboxRequestToken";
    dropbox.AccessTokenResponse = "oauth_token_secret=s&oauth_token=dropboxAccessToken&uid=1";
    GoogleDriveClient google(settings);
    // The expiry lies an hour ahead, so the access token is still valid when the Google calls use
    // it.
    google.Tokens = {"googleAccessToken", "googleRefreshToken", QDateTime::currentDateTimeUtc().addSecs(3600)};

    bool done = false;
    // Starts true, so the check for failure passes only if the call has reported one.
    bool ok = true;
    // The calls report in different shapes: a bool, a Reply or a Refresh. Each is reduced to this
    // one.
    const auto ended = [&](bool succeeded) {
        ok = succeeded;
        done = true;
    };
    const auto reply = [&](const CloudHttp::Reply& r) { ended(r.ok()); };
    // The names must match those in the data slot. The last branch takes whatever no other
    // matched, so a new row needs its own branch above it.
    if (call == "Dropbox account")
        dropbox.DoGetAccountInfo(reply);
    else if (call == "Dropbox access token")
        dropbox.DoGetAccessToken(ended);
    else if (call == "Dropbox listing")
        dropbox.signedGet(service.base().toUtf8() + "/1/metadata/dropbox/a", "listing", false, reply);
    else if (call == "Google account")
        google.DoGetAccountInfo(reply);
    else if (call == "Google listing")
        google.DoGetSingleFolderInfo(reply);
    else if (call == "Google token refresh")
        google.DoRefreshAccessToken(
            [&](GoogleDriveClient::Refresh r) { ended(r == GoogleDriveClient::Refresh::Done); });
    else
        google.DoGetAccessToken("googleCode", ended);
    QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
    QVERIFY(!ok);
    // One request only: the redirect is not answered by trying the service again.
    QCOMPARE(service.requests().size(), 1);
    // `oauth_` covers every signed parameter by its prefix; the others are the values set above
    // and the code handed to the exchange.
    const QList<QByteArray> secrets = {"oauth_",
                                       "Bearer",
                                       "dropboxAccessToken",
                                       "dropboxRequestToken",
                                       "googleAccessToken",
                                       "googleRefreshToken",
                                       "googleClientSecret",
                                       "googleRefreshSecret",
                                       "googleCode"};
    // The list may well be empty. What counts is that no request that did arrive brought a
    // credential in its header, target or body.
    for (const HttpRequest& request : elsewhere.requests()) {
        QVERIFY(!request.headers.contains("authorization"));
        for (const QByteArray& secret : secrets)
            QVERIFY2(!request.target.contains(secret) && !request.body.contains(secret), secret.constData());
    }
}

// Only the first row announces its size. In the other two the client learns it by counting what
// arrives, so the limit must hold during the transfer too.
void TestCloudHttp::oversizedAnswerIsNoNetwork_data() {
    QTest::addColumn<bool>("post");
    QTest::addColumn<int>("framing");
    QTest::newRow("GET, length announced") << false << int(HttpResponse::Framing::Length);
    QTest::newRow("GET, chunked") << false << int(HttpResponse::Framing::Chunked);
    QTest::newRow("POST, until the connection ends") << true << int(HttpResponse::Framing::UntilClose);
}

void TestCloudHttp::oversizedAnswerIsNoNetwork() {
    QFETCH(bool, post);
    QFETCH(int, framing);
    FakeHttpsServer server(m_certs->serverCertificate(), m_certs->serverKey());
    server.setHandler([framing](const HttpRequest&) {
        // One MiB above the limit, which is 16 times the 64 KiB in `trickleBytes`, so the limit is
        // passed well before the body ends.
        HttpResponse r{200, "application/json", QByteArray(CloudHttp::kMaxAnswerBytes + (1 << 20), ' ')};
        r.framing = HttpResponse::Framing(framing);
        r.trickleBytes = 64 << 10;
        return r;
    });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    CloudHttp::Reply reply;
    bool done = false;
    const auto answered = [&](const CloudHttp::Reply& r) {
        reply = r;
        done = true;
    };
    // Both ways of asking are covered, with one callback for either.
    if (post)
        http.post(QUrl(server.base() + "/token"), {}, "a=b", answered);
    else
        http.get(QUrl(server.base() + "/listing"), {}, answered);
    QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
    // The server said 200, yet the reply is a failure and the part already read is dropped, so a
    // caller never parses half an answer.
    QCOMPARE(int(reply.failure), int(CloudHttp::Failure::Network));
    QVERIFY(reply.body.isEmpty());
}

QTEST_GUILESS_MAIN(TestCloudHttp)
#include "TestCloudHttp.moc"
