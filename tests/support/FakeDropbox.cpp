/*
 * Plays the server side of an OAuth 1 sign-in and a small file store. The base class hands a
 * request to handle(), which picks the endpoint by path and, for the signed ones, has signedWith()
 * rebuild and compare the signature before it looks at the public fields a test set to force
 * errors or supply content. The tokens are constants: a sign-in runs from request token over
 * authorize page to access token, and a flag decides whether that last one still works.
 */
#include "tests/support/FakeDropbox.h"

#include <QMessageAuthenticationCode>
#include <QUrl>
#include <algorithm>

namespace qk::test {

namespace {

// Leaves only letters, digits and - . _ ~ bare, the encoding OAuth 1 signatures are built on.
QByteArray enc(const QByteArray& raw) { return QUrl::toPercentEncoding(QString::fromUtf8(raw)); }

QByteArray dec(const QByteArray& encoded) { return QByteArray::fromPercentEncoding(encoded); }

QMap<QByteArray, QByteArray> queryFields(const QByteArray& query) {
    QMap<QByteArray, QByteArray> out;
    for (const QByteArray& pair : query.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        // A pair without a name or without "=" is dropped; of a repeated name the last value
        // stays.
        if (eq > 0)
            out.insert(dec(pair.left(eq)), dec(pair.mid(eq + 1)));
    }
    return out;
}

HttpResponse html(const QByteArray& body) { return {200, "text/html", body}; }

} // namespace

FakeDropbox::FakeDropbox(const QSslCertificate& certificate, const QSslKey& key, QObject* parent)
    : FakeHttpsServer(certificate, key, parent) {
    setHandler([this](const HttpRequest& r) { return handle(r); });
}

// Rebuilds the signature from the request as it arrived: the parameters are decoded, encoded anew,
// sorted and joined, then method, URL and that text form the base string. The joined text is
// encoded a second time there, so a=1&b=2 enters it as a%3D1%26b%3D2. Only the query is read, so
// OAuth fields sent in a header or body do not count.
bool FakeDropbox::signedWith(const HttpRequest& request, const QByteArray& token, const QByteArray& tokenSecret) {
    QList<QPair<QByteArray, QByteArray>> params;
    QByteArray signature;
    QMap<QByteArray, QByteArray> oauth;
    for (const QByteArray& pair : request.query().split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray name = dec(eq < 0 ? pair : pair.left(eq));
        const QByteArray value = eq < 0 ? QByteArray() : dec(pair.mid(eq + 1));
        // The signature cannot cover itself, so it stays out of the signed text.
        if (name == "oauth_signature") {
            signature = value;
            continue;
        }
        oauth.insert(name, value);
        params << qMakePair(enc(name), enc(value));
    }
    // Sorted by encoded name, then encoded value; the signer must use the same order to get the
    // same bytes.
    std::sort(params.begin(), params.end());
    QByteArray normalized;
    for (const auto& [n, v] : params)
        normalized += (normalized.isEmpty() ? "" : "&") + n + '=' + v;
    const QByteArray baseUrl = base().toUtf8() + request.path();
    const QByteArray baseString = request.method + '&' + enc(baseUrl) + '&' + enc(normalized);
    // The "&" stays even when tokenSecret is empty, as it is for the request token.
    const QByteArray key = enc(kConsumerSecret) + '&' + enc(tokenSecret);
    const QByteArray expected = QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64();
    // An absent oauth_token reads as empty and so matches the empty token the first step passes.
    const bool ok = !signature.isEmpty() && signature == expected && oauth.value("oauth_consumer_key") == kConsumerKey &&
                    oauth.value("oauth_signature_method") == "HMAC-SHA1" && oauth.value("oauth_token") == token &&
                    !oauth.value("oauth_nonce").isEmpty() && !oauth.value("oauth_timestamp").isEmpty();
    if (!ok)
        ++badSignatures;
    return ok;
}

HttpResponse FakeDropbox::handle(const HttpRequest& request) {
    const QByteArray path = request.path();
    const HttpResponse refused{401, "application/json", R"({"error": "Invalid signature."})"};
    if (path == "/1/oauth/request_token") {
        if (!signedWith(request, {}, {}))
            return refused;
        if (requestTokenStatus != 200)
            return {requestTokenStatus, "text/plain", "unavailable"};
        return {200, "text/plain",
                QByteArray("oauth_token_secret=") + kRequestSecret + "&oauth_token=" + kRequestToken};
    }
    if (path == "/1/oauth/authorize") {
        if (queryFields(request.query()).value("oauth_token") != kRequestToken)
            return {400, "text/html", "<html><body>Unknown token</body></html>"};
        const QByteArray submit = autoApprove ? "<script>document.forms[0].submit();</script>" : "";
        return html("<html><body><form method=\"post\" action=\"/1/oauth/authorize_submit\">"
                    "<input type=\"hidden\" name=\"oauth_token\" value=\"" +
                    QByteArray(kRequestToken) + "\"><button type=\"submit\">Allow</button></form>" + submit +
                    "</body></html>");
    }
    if (path == "/1/oauth/authorize_submit")
        return html("<html><body>Allowed.</body></html>");
    if (path == "/1/oauth/access_token") {
        if (!signedWith(request, kRequestToken, kRequestSecret))
            return refused;
        // The access token is the same constant after each sign-in, so a new exchange has to lift
        // an earlier sign-out.
        accessTokenRevoked = false;
        return {200, "text/plain",
                QByteArray("oauth_token_secret=") + kAccessSecret + "&oauth_token=" + kAccessToken + "&uid=12345678"};
    }
    if (path == "/1/account/info") {
        // The signature goes first: a revoked token with a correct one is refused without raising
        // badSignatures.
        if (!signedWith(request, kAccessToken, kAccessSecret) || accessTokenRevoked)
            return refused;
        if (accountInfoStatus != 200)
            return {accountInfoStatus, "application/json", R"({"error": "Access token not valid."})"};
        return {200, "application/json",
                R"({"referral_link": "https://db.example/r/uid", "display_name": "Ann uid Lee", "uid": 12345678, )"
                R"("country": "DE", "quota_info": {"shared": 0, "quota": 2147483648, "normal": 1000}, )"
                R"("email": "ann@example.com"})"};
    }
    if (path == "/1/disable_access_token") {
        if (!signedWith(request, kAccessToken, kAccessSecret))
            return refused;
        accessTokenRevoked = true;
        return {200, "application/json", "{}"};
    }
    if (path.startsWith("/1/metadata/dropbox")) {
        if (!signedWith(request, kAccessToken, kAccessSecret) || accessTokenRevoked)
            return refused;
        // The slash after the prefix stays: /1/metadata/dropbox/Photos%20(2014) gives "/Photos
        // (2014)", and the bare prefix gives an empty path, taken as the root.
        QString cloudPath = QString::fromUtf8(dec(path.mid(int(strlen("/1/metadata/dropbox")))));
        if (cloudPath.isEmpty())
            cloudPath = QStringLiteral("/");
        if (listingStatus.contains(cloudPath))
            return {listingStatus.value(cloudPath), "application/json", R"({"error": "Server error"})"};
        if (!listings.contains(cloudPath))
            return {404, "application/json", R"({"error": "Path not found"})"};
        return {200, "application/json", listings.value(cloudPath)};
    }
    if (path.startsWith("/1/files/dropbox/")) {
        if (!signedWith(request, kAccessToken, kAccessSecret) || accessTokenRevoked)
            return refused;
        const QString cloudPath = QString::fromUtf8(dec(path.mid(int(strlen("/1/files/dropbox")))));
        if (!files.contains(cloudPath))
            return {404, "application/json", R"({"error": "File not found"})"};
        // A path without a shape gets a default response; a shape's status, type and body are
        // overwritten, while its framing and timing fields stay.
        HttpResponse r = fileShapes.value(cloudPath);
        r.status = 200;
        r.contentType = "application/octet-stream";
        r.body = files.value(cloudPath);
        return r;
    }
    if (path == "/logout" || path == "/" || path == "/home")
        return html("<html><body>Dropbox</body></html>");
    return {404, "text/plain", "not found"};
}

} // namespace qk::test
