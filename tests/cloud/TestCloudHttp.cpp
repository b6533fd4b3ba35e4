// The cloud client against a local HTTPS server: only peers of a trusted authority are talked to, and every way a
// connection can fail reads as "no network", while the service's own refusals keep their status.

#include "cloud/CloudHttp.h"
#include "tests/support/FakeHttpsServer.h"
#include "tests/support/TestCertificates.h"

#include <QSignalSpy>
#include <QtTest>

using namespace qk;
using namespace qk::test;

class TestCloudHttp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersComeBack_data();
    void answersComeBack();
    void untrustedPeerIsNeverTalkedTo();
    void refusedConnectionIsNoNetwork();
    void silentPeerTimesOut();

private:
    CloudHttp::Reply fetch(CloudHttp& http, const QUrl& url);
    std::unique_ptr<TestCertificates> m_certs;
};

void TestCloudHttp::initTestCase() {
    m_certs = std::make_unique<TestCertificates>();
    QVERIFY(m_certs->ok());
}

CloudHttp::Reply TestCloudHttp::fetch(CloudHttp& http, const QUrl& url) {
    CloudHttp::Reply out;
    bool done = false;
    http.get(url, {{"X-Probe", "1"}}, [&](const CloudHttp::Reply& r) {
        out = r;
        done = true;
    });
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
    server.setHandler([status](const HttpRequest&) { return HttpResponse{status, "text/plain", "answer"}; });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    const CloudHttp::Reply reply = fetch(http, QUrl(server.base() + "/x?a=%28b%29"));
    QCOMPARE(int(reply.failure), failure);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body, QByteArray("answer"));
    QCOMPARE(reply.rejected(), status == 401);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].target, QByteArray("/x?a=%28b%29"));
    QCOMPARE(server.requests()[0].headers.value("x-probe"), QByteArray("1"));
}

void TestCloudHttp::untrustedPeerIsNeverTalkedTo() {
    FakeHttpsServer server(m_certs->strangerCertificate(), m_certs->strangerKey());
    server.setHandler([](const HttpRequest&) { return HttpResponse{200, "text/plain", "secret"}; });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    const CloudHttp::Reply reply = fetch(http, QUrl(server.base() + "/1/account/info?oauth_token=t"));
    QCOMPARE(int(reply.failure), int(CloudHttp::Failure::Network));
    QVERIFY(reply.body.isEmpty());
    QVERIFY(server.requests().isEmpty());
}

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
        r.stallAfter = 10;
        return r;
    });
    QVERIFY(server.listen());
    CloudHttp http(QSslCertificate::fromPath(m_certs->caPath()));
    QCOMPARE(CloudHttp::kInactivityLimitMs, 30000);
    http.setInactivityLimit(1000);
    const CloudHttp::Reply reply = fetch(http, QUrl(server.base() + "/slow"));
    QCOMPARE(int(reply.failure), int(CloudHttp::Failure::Network));
}

QTEST_GUILESS_MAIN(TestCloudHttp)
#include "TestCloudHttp.moc"
