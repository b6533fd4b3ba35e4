// The Google Drive calls without a connection: form bodies, token and listing answers, and the list of files a
// download run writes.

#include "cloud/GoogleDriveApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QtTest>

using namespace qk;

namespace {

// The MIME type that marks a folder: record() sets it, and listingPages() expects isFolder() to
// recognise it.
const QString kFolder = QStringLiteral("application/vnd.google-apps.folder");

// Builds a live, untrashed entry with just the fields the path building needs. An item points at
// its parent by id, so a flat list of records describes a whole tree. Tests that need a trashed or
// specially typed entry change the record afterwards.
DriveItemRecord record(const QString& id, const QString& title, const QString& parent, bool folder = false,
                       qint64 size = 1) {
    DriveItemRecord r;
    r.id = id;
    r.title = title;
    r.mimeType = folder ? kFolder : QStringLiteral("text/plain");
    r.parentId = parent;
    r.fileSize = size;
    return r;
}

// Flattens each item to "path=source id", so that one list comparison checks order, cleaned names
// and which file goes where. The parts "Ann", "f", "a_b" with source "1" become "Ann/f/a_b=1".
QStringList paths(const QList<CloudDownloadItem>& items) {
    QStringList out;
    for (const CloudDownloadItem& item : items)
        out << item.relative.join('/') + "=" + item.source;
    return out;
}

// Makes a finished HTTP answer without a connection. A 200 keeps the default failure value, while
// 400, 401 and 500 are marked as Http failures, so readTokenAnswer() sees status, body and failure
// agree.
CloudHttp::Reply reply(int status, const QByteArray& body) {
    CloudHttp::Reply r;
    r.status = status;
    r.body = body;
    if (status >= 300)
        r.failure = status ? CloudHttp::Failure::Http : CloudHttp::Failure::Network;
    return r;
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name, which Qt Test then runs
// once per row.
class TestGoogleDriveApi : public QObject {
    Q_OBJECT
private slots:
    void formBodies_data();
    void formBodies();
    void tokenAnswers_data();
    void tokenAnswers();
    void tokensRenewNearTheirEnd();
    void listingPages();
    void downloadLists_data();
    void downloadLists();
    void longTitlesAreCut_data();
    void longTitlesAreCut();
};

void TestGoogleDriveApi::formBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");
    // The two client pairs differ, so a body built from the wrong pair fails: the code exchange
    // must carry id-1, a refresh id-2.
    CloudSettings s;
    s.GoogleClientId = "id-1.apps";
    s.GoogleClientSecret = "Se_cret-1";
    s.GoogleRefreshClientId = "id-2.apps";
    s.GoogleRefreshClientSecret = "Se+cret&2";
    // Reserved characters inside a value must be escaped, or a decoder would split the code at "&"
    // and read "+" as a space. The dot, hyphen and underscore stay as they are.
    QTest::newRow("code with & = + /")
        << codeExchangeBody(s, "4/Ab+c&d=e")
        << QByteArray("code=4%2FAb%2Bc%26d%3De&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&client_id=id-1.apps"
                      "&client_secret=Se_cret-1&grant_type=authorization_code");
    // A space is expected as %20, not as "+".
    QTest::newRow("refresh") << refreshBody(s, "1//r t")
                             << QByteArray("client_id=id-2.apps&client_secret=Se%2Bcret%262&refresh_token=1%2F%2Fr%20t"
                                           "&grant_type=refresh_token");
    // The whole pair goes, not just its value: grant_type follows the secret directly, with no
    // "refresh_token=" between them.
    QTest::newRow("empty refresh token leaves its pair out")
        << refreshBody(s, "") << QByteArray("client_id=id-2.apps&client_secret=Se%2Bcret%262&grant_type=refresh_token");
    // One character, two UTF-8 bytes (C3 BC), each escaped by itself.
    QTest::newRow("non-ASCII as UTF-8") << formEncode({{"n", QString::fromUtf8("ü")}}) << QByteArray("n=%C3%BC");
}

void TestGoogleDriveApi::formBodies() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);
    QCOMPARE(body, expected);
    // Decodes back to the fields, one "&" between pairs.
    QVERIFY(!body.contains("&&"));
    QVERIFY(!body.startsWith('&') && !body.endsWith('&'));
}

// Rows that bring no tokens also expect empty strings and a lifetime of 0, so nothing half-read
// may remain in the answer.
void TestGoogleDriveApi::tokenAnswers_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("access");
    QTest::addColumn<QString>("refresh");
    QTest::addColumn<int>("expiresIn");
    using K = GoogleTokenAnswer::Kind;
    QTest::newRow("code exchange") << 200
                                   << QByteArray("{\n  \"access_token\" : \"ya29.A\",\n  \"token_type\" : \"Bearer\",\n"
                                                 "  \"expires_in\" : 3600,\n  \"refresh_token\" : \"1//R\"\n}")
                                   << int(K::Tokens) << "ya29.A"
                                   << "1//R" << 3600;
    // The lifetime comes as a string here and must still be read as 1800. A missing refresh_token
    // is no error; it is left empty.
    QTest::newRow("refresh, members in another order")
        << 200 << QByteArray(R"({"expires_in":"1800","token_type":"Bearer","access_token":"ya29.B"})") << int(K::Tokens)
        << "ya29.B"
        << "" << 1800;
    QTest::newRow("invalid_grant") << 400 << QByteArray(R"({"error": "invalid_grant"})") << int(K::Refused) << ""
                                   << "" << 0;
    QTest::newRow("client refused") << 401 << QByteArray(R"({"error": "invalid_client"})") << int(K::Refused) << ""
                                    << "" << 0;
    QTest::newRow("server error") << 500 << QByteArray("oops") << int(K::Failed) << ""
                                  << "" << 0;
    // Same status as invalid_grant, but another kind: the error name in the body decides between
    // Refused and Failed, not the 400 alone.
    QTest::newRow("other 400") << 400 << QByteArray(R"({"error": "invalid_request"})") << int(K::Failed) << ""
                               << "" << 0;
    // A 200 with valid JSON is still Failed when it has no access_token.
    QTest::newRow("no token") << 200 << QByteArray(R"({"token_type": "Bearer"})") << int(K::Failed) << ""
                              << "" << 0;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << int(K::Failed) << ""
                              << "" << 0;
}

void TestGoogleDriveApi::tokenAnswers() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(QString, access);
    QFETCH(QString, refresh);
    QFETCH(int, expiresIn);
    const GoogleTokenAnswer answer = readTokenAnswer(reply(status, body));
    QCOMPARE(int(answer.kind), kind);
    QCOMPARE(answer.accessToken, access);
    QCOMPARE(answer.refreshToken, refresh);
    QCOMPARE(answer.expiresIn, expiresIn);
}

void TestGoogleDriveApi::tokensRenewNearTheirEnd() {
    // A fixed time handed to every call keeps the result independent of the machine's clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    GoogleTokens t;
    t.RefreshToken = "1//R";
    QVERIFY(t.needsRefresh(now)); // read back from storage: lifetime unknown
    GoogleTokenAnswer a;
    a.kind = GoogleTokenAnswer::Kind::Tokens;
    a.accessToken = "ya29.N";
    a.expiresIn = 3600;
    takeRefresh(t, a, now);
    QCOMPARE(t.AccessToken, QString("ya29.N"));
    // The answer carried no refresh token, so the old one must survive; otherwise the next renewal
    // would have nothing to send.
    QCOMPARE(t.RefreshToken, QString("1//R"));
    QCOMPARE(t.authorization(), QByteArray("Bearer ya29.N"));
    QVERIFY(!t.needsRefresh(now));
    // Renewal starts when 300 seconds are left, that second included: after 3299 seconds 301
    // remain and the token is still used, after 3300 exactly 300 remain and it is renewed.
    QVERIFY(!t.needsRefresh(now.addSecs(3600 - 301)));
    QVERIFY(t.needsRefresh(now.addSecs(3600 - 300)));
}

void TestGoogleDriveApi::listingPages() {
    const QString longTitle(120, QLatin1Char('t'));
    const QJsonArray items{
        QJsonObject{{"id", "a"},
                    {"title", longTitle},
                    {"mimeType", "text/plain"},
                    {"labels", QJsonObject{{"trashed", false}}},
                    {"parents", QJsonArray{QJsonObject{{"id", "root0"}, {"isRoot", true}}}},
                    {"fileSize", "3221225472"}},
        QJsonObject{{"id", "b"},
                    {"title", "x,,y"},
                    {"mimeType", kFolder},
                    {"labels", QJsonObject{{"trashed", true}}},
                    {"parents", QJsonArray{QJsonObject{{"id", "a"}, {"isRoot", false}}}}},
        QJsonObject{{"id", "c"}, {"title", "shared"}, {"mimeType", "text/plain"}},
        QJsonObject{{"id", "d"}, {"title", "esc \u00fc\"q\""}, {"parents", QJsonArray{QJsonObject{{"id", "b"}}}}},
    };
    const QByteArray body = QJsonDocument(QJsonObject{{"items", items}, {"nextPageToken", "tok/2"}}).toJson();
    QList<DriveItemRecord> got;
    QString next;
    QVERIFY(readDriveFilesPage(body, got, next));
    QCOMPARE(next, QString("tok/2"));
    QCOMPARE(got.size(), 3); // "c" has no parents
    QCOMPARE(got[0].title, longTitle);
    // The size arrives as a JSON string and is 3 GiB, more than a signed 32-bit integer holds.
    QCOMPARE(got[0].fileSize, 3221225472LL);
    QVERIFY(got[0].parentIsRoot);
    QCOMPARE(got[1].title, QString("x,,y"));
    QVERIFY(got[1].trashed);
    QVERIFY(got[1].isFolder());
    // Reading a page keeps trashed entries in the list; hiding them is left to driveItemShown().
    QVERIFY(!driveItemShown(got[1]));
    QCOMPARE(got[2].title, QString::fromUtf8("esc ü\"q\""));
    // "d" came without a fileSize, which reads as 0.
    QCOMPARE(got[2].fileSize, 0);

    // A page without "items" is a valid empty one, and the token "tok/2" from the previous call
    // must be cleared, or a caller would ask for that page again. An "items" that is not an array,
    // as below, is a failure.
    QVERIFY(readDriveFilesPage(R"({"kind": "drive#fileList"})", got, next));
    QVERIFY(next.isEmpty());
    QVERIFY(!readDriveFilesPage("<html>", got, next));
    QVERIFY(!readDriveFilesPage(R"({"items": 5})", got, next));
}

void TestGoogleDriveApi::downloadLists_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QStringList>("expected");
    // "/" becomes "_", and both ".." and "." become "_", so the second gets " (2)". The number
    // goes before an extension, but the leading dot of ".hidden" does not start one. The empty
    // folder leaves no entry.
    QTest::newRow("the root") << "root0" << true
                              << QStringList{"Ann/f/a_b=1",   "Ann/f/same.txt=2", "Ann/f/same (2).txt=3", "Ann/f/_=4",
                                             "Ann/f/_ (2)=5", "Ann/f/.hidden=6",  "Ann/f/.hidden (2)=7",  "Ann/top=9"};
    // "Ann" takes the place of the chosen folder, so its own title "f" is not in the paths.
    QTest::newRow("a folder") << "f" << true
                              << QStringList{"Ann/a_b=1",   "Ann/same.txt=2", "Ann/same (2).txt=3", "Ann/_=4",
                                             "Ann/_ (2)=5", "Ann/.hidden=6",  "Ann/.hidden (2)=7"};
    QTest::newRow("an empty folder") << "empty" << true << QStringList{};
    // For a single file the given name is the whole path; the title "top" is not used.
    QTest::newRow("a file") << "top" << false << QStringList{"Ann=top"};
    // "loop" and "loop2" are each other's parent. The walk must not enter "loop" again from
    // "inner", or it would never end.
    QTest::newRow("a folder inside itself") << "loop" << true << QStringList{"Ann/inner/in=l2"};
}

void TestGoogleDriveApi::downloadLists() {
    QFETCH(QString, chosen);
    QFETCH(bool, folder);
    QFETCH(QStringList, expected);
    QList<DriveItemRecord> items{
        record("f", "f", "root0", true),
        record("1", "a/b", "f"),
        record("2", "same.txt", "f"),
        record("3", "same.txt", "f"),
        record("4", "..", "f"),
        record("5", ".", "f"),
        record("6", ".hidden", "f"),
        record("7", ".hidden", "f"),
        record("empty", "e", "root0", true),
        record("9", "top", "root0"),
        record("loop", "loop", "loop2", true),
        record("loop2", "inner", "loop", true),
        record("l2", "in", "loop2"),
    };
    // Lies in "f" with the same size as its neighbours, yet appears in no expected list: Google's
    // own document type is left out, as is the trashed file below.
    DriveItemRecord native = record("n", "doc", "f");
    native.mimeType = "application/vnd.google-apps.document";
    DriveItemRecord trashed = record("t", "gone", "f");
    trashed.trashed = true;
    items << native << trashed;
    QCOMPARE(paths(driveDownloadList(items, chosen, "Ann", folder, 9)), expected);
}

// The expected names show a limit of 239 UTF-8 bytes, not characters: 235 letters plus ".txt" make
// 239.
void TestGoogleDriveApi::longTitlesAreCut_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short stays") << "report.pdf"
                                 << "report.pdf";
    QTest::newRow("ASCII, extension kept") << QString(300, 'a') + ".txt" << QString(235, 'a') + ".txt";
    // At two bytes each, 119 letters take 238 bytes; one more would make 240.
    QTest::newRow("two-byte letters") << QString(200, QChar(0xfc)) << QString(119, QChar(0xfc));
    // Each emoji is a surrogate pair of two QChars and four UTF-8 bytes. 59 of them take 236
    // bytes, and a cut inside the next would leave a broken character.
    QTest::newRow("never half a pair") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100)
                                       << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(59);
}

void TestGoogleDriveApi::longTitlesAreCut() {
    QFETCH(QString, title);
    QFETCH(QString, expected);
    // The same title twice in one folder forces a " (2)" onto a name already cut.
    const QList<CloudDownloadItem> items =
        driveDownloadList({record("1", title, "root0"), record("2", title, "root0")}, "root0", "Ann", true, 0);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].relative.last(), expected);
    // Measured in bytes because common Linux file systems limit a name to 255 bytes. The numbered
    // name must leave five of them free.
    QVERIFY(items[1].relative.last().toUtf8().size() + 5 <= 255);
    QVERIFY(items[1].relative.last().contains(" (2)"));
}

// Starts only a QCoreApplication, so no display is needed. The .moc include has to follow because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestGoogleDriveApi)
#include "TestGoogleDriveApi.moc"
