// The pieces under every cloud request: the OAuth signature, the kept sign-in's scramble and the log's masking.

#include "cloud/CloudLog.h"
#include "cloud/OAuthSigner.h"
#include "cloud/TokenScramble.h"

#include <QUrlQuery>
#include <QtTest>

using namespace qk;

// Calls the signer, the scrambler and the log directly, with no network and no server. Qt Test
// runs the private slots in order and feeds a test once per row of the slot that has its name plus
// `_data`. The signer is held to a known signature, the scrambler to a round trip that hides its
// input, and the log to output without the row's secret. The tests share no state, so they can run
// alone or in another order.
class TestCloudCore : public QObject {
    Q_OBJECT
private slots:
    void signerGivesTheWorkedExample();
    void signerWithoutTokenSignsWithConsumer();
    void scrambleRoundTrips_data();
    void scrambleRoundTrips();
    void scrambleRejectsForeignText();
    void logMasksSecrets_data();
    void logMasksSecrets();
};

// Nonce and timestamp come in with the URL, so the signature is the same on each run. A signer
// that replaced them with its own would miss the expected value.
void TestCloudCore::signerGivesTheWorkedExample() {
    const QByteArray url = "http://photos.example.net/photos?file=vacation.jpg&size=original"
                           "&oauth_nonce=kllo9940pd9333jh&oauth_timestamp=1191242096";
    const QByteArray sent =
        signGetUrl(url, {"dpf43f3p2l4k3l03", "kd94hf93k423kf44", "nnpp935s01sl7vtp", "pfkkdhi9sl3r4s00"});
    const QUrlQuery query(QUrl::fromEncoded(sent).query(QUrl::FullyEncoded));
    // The signature is Base64, whose `+`, `/` and `=` travel percent-encoded in a query, so it is
    // decoded fully before it is compared.
    QCOMPARE(query.queryItemValue("oauth_signature", QUrl::FullyDecoded), QString("tR3+Ty81lMeYAr/Fid0kMTYa/WM="));
    QCOMPARE(query.queryItemValue("oauth_token"), QString("nnpp935s01sl7vtp"));
    QCOMPARE(query.queryItemValue("oauth_signature_method"), QString("HMAC-SHA1"));
    QVERIFY(sent.startsWith("http://photos.example.net/photos?"));
}

void TestCloudCore::signerWithoutTokenSignsWithConsumer() {
    // The last two fields, token and token secret, are empty, as they are before a sign-in has
    // produced a token.
    const QByteArray sent = signGetUrl("https://127.0.0.1:1/1/oauth/request_token", {"key", "secret", {}, {}});
    const QUrlQuery query(QUrl::fromEncoded(sent).query(QUrl::FullyEncoded));
    QVERIFY(!query.hasQueryItem("oauth_token"));
    QCOMPARE(query.queryItemValue("oauth_consumer_key"), QString("key"));
    // This URL brings no nonce, so the signer has to add one itself.
    QVERIFY(!query.queryItemValue("oauth_nonce").isEmpty());
    QVERIFY(!query.queryItemValue("oauth_signature").isEmpty());
}

void TestCloudCore::scrambleRoundTrips_data() {
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("uid");
    // Widths here are 15, 16 and 8 characters; the next row goes to 40, 64 and 15.
    QTest::newRow("the usual widths") << "pfkkdhi9sl3r4s0" << "nnpp935s01sl7vtp" << "12345678";
    QTest::newRow("longer than the old widths") << QString(40, 'x') << QString(64, 'T') << "987654321012345";
    QTest::newRow("short ones") << "S" << "T" << "";
    QTest::newRow("characters a form escapes") << "a&b=c+d/ü" << "tok en%" << "42";
}

void TestCloudCore::scrambleRoundTrips() {
    QFETCH(QString, secret);
    QFETCH(QString, token);
    QFETCH(QString, uid);
    QUrlQuery response;
    // Values are escaped before they enter the query, or `a&b=c+d/ü` would split at its `&`. It
    // goes in as `a%26b%3Dc%2Bd%2F%C3%BC`.
    response.addQueryItem("oauth_token_secret", QUrl::toPercentEncoding(secret));
    response.addQueryItem("oauth_token", QUrl::toPercentEncoding(token));
    response.addQueryItem("uid", QUrl::toPercentEncoding(uid));
    const QString stored = ScrambleTokenResponse(response.toString(QUrl::FullyEncoded));
    QVERIFY(!stored.isEmpty());
    // In the row with `S` and `T` the stored text may contain neither capital anywhere. The uid
    // has no such check, because it is empty in that row and every string contains the empty one.
    QVERIFY(!stored.contains(secret));
    QVERIFY(!stored.contains(token));
    const QUrlQuery back(UnscrambleTokenResponse(stored));
    QCOMPARE(back.queryItemValue("oauth_token_secret", QUrl::FullyDecoded), secret);
    QCOMPARE(back.queryItemValue("oauth_token", QUrl::FullyDecoded), token);
    QCOMPARE(back.queryItemValue("uid", QUrl::FullyDecoded), uid);
    // Starts false, so the later check passes only if the call sets it.
    bool ok = false;
    QCOMPARE(UnscrambleToken(ScrambleToken(token), &ok), token);
    QVERIFY(ok);
    QVERIFY(!ScrambleToken(token).contains(token));
}

void TestCloudCore::scrambleRejectsForeignText() {
    // A readable, unscrambled response must come back as empty, not be passed through.
    QVERIFY(UnscrambleTokenResponse("oauth_token_secret=a&oauth_token=b&uid=1").isEmpty());
    QVERIFY(UnscrambleTokenResponse("").isEmpty());
    const QString stored = ScrambleTokenResponse("oauth_token_secret=abc&oauth_token=def&uid=7");
    // A stored text that lost its last two characters yields nothing at all, not a partial
    // sign-in.
    QVERIFY(UnscrambleTokenResponse(stored.chopped(2)).isEmpty());
    QVERIFY(ScrambleTokenResponse("uid=7").isEmpty());
}

void TestCloudCore::logMasksSecrets_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("secret");
    // The second column holds the secret as it is spelled in the line, here still escaped, because
    // the log text is searched for exactly that.
    QTest::newRow("signed url") << "https://h/1/account/info?oauth_consumer_key=k&oauth_signature=SiG%3D&oauth_token=TOK1"
                                << "SiG%3D";
    QTest::newRow("token in url") << "https://h/x?oauth_token=TOK1&oauth_version=1.0" << "TOK1";
    QTest::newRow("token response") << "oauth_token_secret=SEC1&oauth_token=TOK1&uid=5" << "SEC1";
    QTest::newRow("form body") << "code=4%2FAb&client_id=c&client_secret=CS1&grant_type=x" << "CS1";
    QTest::newRow("code") << "code=4%2FAb&client_id=c" << "4%2FAb";
    QTest::newRow("json") << R"({"access_token": "ya29.XYZ", "expires_in": 3600})" << "ya29.XYZ";
    // Unlike the row above, no space follows the colon; both spellings must be masked.
    QTest::newRow("refresh json") << R"({"refresh_token":"1//RT"})" << "1//RT";
    QTest::newRow("header") << "Authorization: Bearer ya29.XYZ" << "ya29.XYZ";
}

void TestCloudCore::logMasksSecrets() {
    QFETCH(QString, line);
    QFETCH(QString, secret);
    CloudLog log;
    log.AddLog(line);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(!log.text().contains(secret), qPrintable(log.text()));
    QVERIFY(log.text().contains("***"));
    // The word `Clear` is a command to the log: it empties the lines instead of adding one.
    log.AddLog("Clear");
    QVERIFY(log.lines().isEmpty());
}

QTEST_GUILESS_MAIN(TestCloudCore)
#include "TestCloudCore.moc"
