/*
 * Answers as the OAuth 2 pages and the Drive API would, all from handle(), which picks the
 * endpoint by path. The consent page redirects to an approval page showing a code; the code is
 * exchanged for an access and a refresh token, and the refresh token for further access tokens.
 * tokens() puts the access tokens it hands out into validTokens, and the Drive calls look there
 * through bearerOk(), so emptying that set makes them refuse until a new token is issued.
 */
#include "tests/support/FakeGoogleDrive.h"

#include <QUrl>

namespace qk::test {

namespace {

// A form body as name -> value; an empty name (a doubled "&", a pair without "=") makes it malformed.
bool decodeForm(const QByteArray& body, QMap<QByteArray, QByteArray>& fields) {
    // Split before decoding, so an encoded separator stays within its value: 4%2FAb%2Bc%26d%3De
    // becomes 4/Ab+c&d=e. An empty body gives one empty pair and fails.
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            return false;
        QByteArray value = pair.mid(eq + 1);
        // Done before the percent decoding, or a plus that came as %2B would turn into a blank
        // too.
        value.replace('+', ' ');
        const QByteArray name = QByteArray::fromPercentEncoding(pair.left(eq));
        // Repeated names fail, so the callers' size check and value checks together pin the exact
        // set of fields.
        if (fields.contains(name))
            return false;
        fields.insert(name, QByteArray::fromPercentEncoding(value));
    }
    return true;
}

HttpResponse json(const QByteArray& body, int status = 200) {
    return {status, "application/json", body};
}

// The clients the program is registered as, by default.
const QByteArray kClientId = "572039946203-kq8wz1fhx7cyt0aps6jmd9ege3lbn2wo.apps.googleusercontent.com";
const QByteArray kClientSecret = "Qm7-tLzcW2hRb9Ua4dYnE8vk";
const QByteArray kRefreshClientId = "830417762594-wgc3hna0zkx5mre7yb1lvs2pt6iuod9q.apps.googleusercontent.com";
const QByteArray kRefreshClientSecret = "Tz9kWr2nHs5xQp8bLd3yFc6u";

} // namespace

FakeGoogleDrive::FakeGoogleDrive(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : FakeHttpsServer(certificate, key, parent) {
    setHandler([this](const HttpRequest& r) { return handle(r); });
}

bool FakeGoogleDrive::bearerOk(const HttpRequest& request) const {
    // The server stores header names in lower case; the 7 below is the length of "Bearer ", blank
    // included.
    const QByteArray header = request.headers.value("authorization");
    return header.startsWith("Bearer ") && validTokens.contains(header.mid(7));
}

HttpResponse FakeGoogleDrive::tokens(const QByteArray& access, bool withRefresh) {
    // An earlier token stays valid when a new one is issued, and expiresIn is only reported: no
    // clock here ends a token.
    validTokens.insert(access);
    QByteArray body = "{\n  \"access_token\" : \"" + access +
                      "\",\n  \"token_type\" : \"Bearer\",\n  \"expires_in\" : " + QByteArray::number(expiresIn);
    if (withRefresh)
        body += ",\n  \"refresh_token\" : \"" + QByteArray(kRefreshToken) + "\"";
    return json(body + "\n}");
}

HttpResponse FakeGoogleDrive::handle(const HttpRequest& request) {
    const QByteArray path = request.path();
    if (path == "/o/oauth2/auth") {
        const QByteArray query = request.query();
        // Compared with the raw query, so the colons in redirect_uri must arrive unencoded.
        if (!query.contains("client_id=" + QUrl::toPercentEncoding(QString::fromLatin1(kClientId))) ||
            !query.contains("response_type=code") || !query.contains("redirect_uri=urn:ietf:wg:oauth:2.0:oob"))
            return {400, "text/html", "<html><body>Bad request</body></html>"};
        HttpResponse r{302, "text/html", "<html><body>Moved</body></html>"};
        r.headers << qMakePair(QByteArray("Location"), QByteArray("/o/oauth2/approval?as=1"));
        return r;
    }
    if (path == "/o/oauth2/approval") {
        const QByteArray field =
            approvalHasCode ? "<input value=\"" + QByteArray(kCode) + "\" readonly>" : QByteArray("<input readonly>");
        return {200, "text/html",
                "<html><head><title>Success code</title></head><body><p>Copy this code</p>" + field + "</body></html>"};
    }
    if (path == "/o/oauth2/token" && request.method == "POST") {
        ++codeExchanges;
        QMap<QByteArray, QByteArray> f;
        const bool exact = decodeForm(request.body, f) && f.size() == 5 && f.value("code") == kCode &&
                           f.value("redirect_uri") == "urn:ietf:wg:oauth:2.0:oob" &&
                           f.value("client_id") == kClientId && f.value("client_secret") == kClientSecret &&
                           f.value("grant_type") == "authorization_code";
        if (!exact) {
            ++badBodies;
            return json(R"({"error": "invalid_request"})", 400);
        }
        return tokens(kAccessToken, true);
    }
    if (path == "/oauth2/v3/token" && request.method == "POST") {
        ++refreshes;
        QMap<QByteArray, QByteArray> f;
        // Takes another client id and secret than the code exchange. Mixing them up counts as a
        // bad body and gives 401; a wrong refresh token gives 400 and is not counted there.
        const bool exact = decodeForm(request.body, f) && f.size() == 4 && f.value("client_id") == kRefreshClientId &&
                           f.value("client_secret") == kRefreshClientSecret && f.value("grant_type") == "refresh_token";
        if (!exact) {
            ++badBodies;
            return json(R"({"error": "invalid_client"})", 401);
        }
        if (refreshRefused || f.value("refresh_token") != kRefreshToken)
            return json(R"({"error": "invalid_grant", "error_description": "Bad Request"})", 400);
        // The first renewal ends in 1, the next in 2, so they can be told apart; no refresh token
        // comes along, so the client has to keep its old one.
        return tokens(kRenewedPrefix + QByteArray::number(++m_renewed), false);
    }
    if (path == "/drive/v2/about") {
        if (aboutRefused || !bearerOk(request))
            return json(R"({"error": {"code": 401, "message": "Invalid Credentials"}})", 401);
        return json(R"({"kind": "drive#about", "name": "Ann Lee", "user": {"kind": "drive#user", )"
                    R"("displayName": "Ann Lee", "isAuthenticatedUser": true, "emailAddress": "ann@example.com"}, )"
                    R"("quotaBytesTotal": "16106127360"})");
    }
    if (path == "/drive/v2/files") {
        if (!bearerOk(request))
            return json(R"({"error": {"code": 401}})", 401);
        // The second page is reached only with the token p2, so page1 has to name it for a client
        // to go on.
        return json(request.query().contains("pageToken=p2") ? page2 : page1);
    }
    if (path.startsWith("/drive/v2/files/")) {
        if (!bearerOk(request) || !request.query().contains("alt=media"))
            return json(R"({"error": {"code": 401}})", 401);
        const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(path.mid(16)));
        if (!files.contains(id))
            return json(R"({"error": {"code": 404}})", 404);
        // With revokeAfterFiles at 2, the second file is still delivered and the next Drive call
        // gets 401 until a token is renewed. The count starts at 0 and rises first, so -1 does not
        // match.
        if (++fileDownloads == revokeAfterFiles)
            validTokens.clear();
        HttpResponse r = fileShapes.value(id);
        r.status = 200;
        r.contentType = "application/octet-stream";
        r.body = files.value(id);
        return r;
    }
    if (path == "/accounts/Logout2" || path == "/signin")
        return {200, "text/html", "<html><body>Google</body></html>"};
    return {404, "text/plain", "not found"};
}

} // namespace qk::test
