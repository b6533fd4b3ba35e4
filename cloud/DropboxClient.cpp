/*
 * Signs Dropbox requests, sends them through CloudHttp and keeps what the answers bring. Signing
 * in runs DoGetRequestToken, then the page at authorizeUrl, then DoGetAccessToken; both token
 * steps go through tokenStep, which stores the raw answer. Later requests are signed from that
 * stored AccessTokenResponse, not from TokenKey, so a sign-in read back by DoReadSavedToken works
 * without repeating the steps. The callbacks capture this object, and the HTTP client is its
 * child.
 */
#include "cloud/DropboxClient.h"

#include "cloud/TokenScramble.h"
#include "core/AppContext.h"
#include "platform/Registry.h"

#include <QUrlQuery>
#include <json/json.h>

namespace qk {

namespace {

const QString kHist = QStringLiteral("HIST");

// Decodes the value fully, because the signer is given the plain token, not its percent-encoded
// form.
QString fieldOf(const QUrlQuery& fields, const char* name) {
    return fields.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

} // namespace

DropboxClient::DropboxClient(const CloudSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_http(new CloudHttp(settings.trustedAuthorities(), this)) {}

// Parses the stored answer anew on each call, so a change to either response string takes effect
// with the next request. An empty response gives an empty token and secret, which is how step 1
// gets signed with the consumer alone.
OAuthCredentials DropboxClient::credentials(bool withRequestToken) const {
    OAuthCredentials c{m_settings.DropboxConsumerKey.toUtf8(), m_settings.DropboxConsumerSecret.toUtf8(), {}, {}};
    const QUrlQuery fields(withRequestToken ? RequestTokenResponse : AccessTokenResponse);
    c.token = fieldOf(fields, "oauth_token").toUtf8();
    c.tokenSecret = fieldOf(fields, "oauth_token_secret").toUtf8();
    return c;
}

QByteArray DropboxClient::signedUrl(const QByteArray& url) const { return signGetUrl(url, credentials(false)); }

QNetworkReply* DropboxClient::signedGet(const QByteArray& url, const QString& stepText, bool withRequestToken,
                                        Done done) {
    const QByteArray sent = signGetUrl(url, credentials(withRequestToken));
    m_log.AddLog(stepText);
    m_log.AddLog(QString::fromUtf8(sent));
    // Nothing is sent when signing yields nothing. The callback then runs before this function
    // returns, so callers must have their state ready before the call and must expect a null
    // reply.
    if (sent.isEmpty()) {
        CloudHttp::Reply failed;
        failed.failure = CloudHttp::Failure::Network;
        failed.statusText = QStringLiteral("the request could not be signed");
        m_log.AddLog(failed.statusText);
        done(failed);
        return nullptr;
    }
    // The URL goes out in the encoding it was signed in; encoding it again could change its text
    // and make the signature wrong.
    return m_http->get(QUrl::fromEncoded(sent, QUrl::StrictMode), {}, [this, done](const CloudHttp::Reply& reply) {
        if (!reply.ok()) {
            m_log.AddLog(reply.statusText);
            // Only the start of an error body is logged, so a long error page does not fill the
            // log.
            m_log.AddLog(QString::fromUtf8(reply.body.left(200)));
        }
        done(reply);
    });
}

// Reads a form-encoded answer such as "oauth_token=a&oauth_token_secret=b". The pair is kept whole
// or not at all: with one half missing both are cleared, so no half of an earlier pair survives.
bool DropboxClient::takeTokens(const QByteArray& body) {
    const QUrlQuery fields(QString::fromUtf8(body).trimmed());
    TokenKey = fieldOf(fields, "oauth_token");
    TokenSecret = fieldOf(fields, "oauth_token_secret");
    if (TokenKey.isEmpty() || TokenSecret.isEmpty()) {
        TokenKey.clear();
        TokenSecret.clear();
        return false;
    }
    return true;
}

void DropboxClient::DoGetRequestToken(std::function<void(bool ok)> done) {
    // AddLog takes this word as a command, so a new sign-in starts with an empty log.
    m_log.AddLog(QStringLiteral("Clear"));
    m_steps = 0;
    // Must come before tokenStep, which signs at once; a leftover request token would otherwise go
    // into the signature of step 1.
    RequestTokenResponse.clear();
    tokenStep(QStringLiteral("/1/oauth/request_token"), QStringLiteral("Step 1: Get a request token."), false,
              RequestTokenResponse, std::move(done));
}

void DropboxClient::tokenStep(const QString& path, const QString& stepText, bool withRequestToken, QString& response,
                              std::function<void(bool ok)> done) {
    // The callback holds `response` by reference until the answer arrives, so it has to be a
    // member of this object; a caller's local string would be gone by then.
    signedGet((m_settings.DropboxApiBase + path).toUtf8(), stepText, withRequestToken,
              [this, &response, done](const CloudHttp::Reply& reply) {
                  // takeTokens runs only for a good reply, so a failed request leaves the token
                  // pair as it was. `response` is written only on success.
                  const bool ok = reply.ok() && takeTokens(reply.body);
                  if (ok)
                      response = QString::fromUtf8(reply.body).trimmed();
                  else
                      m_log.AddLog(QStringLiteral("No token in the answer."));
                  done(ok);
              });
}

QUrl DropboxClient::authorizeUrl() const {
    QUrl url(m_settings.DropboxWebBase + QStringLiteral("/1/oauth/authorize"));
    QUrlQuery query;
    // QUrlQuery expects encoded text, so a token "a&b" is added as "a%26b"; added plain, its "&"
    // would begin another field.
    query.addQueryItem(QStringLiteral("oauth_token"), QString::fromLatin1(QUrl::toPercentEncoding(TokenKey)));
    url.setQuery(query);
    return url;
}

// Signed with the request token, which the user must have authorized first. On success TokenKey
// and TokenSecret change over to the access token.
void DropboxClient::DoGetAccessToken(std::function<void(bool ok)> done) {
    tokenStep(QStringLiteral("/1/oauth/access_token"), QStringLiteral("Step 3: Get an access token."), true,
              AccessTokenResponse, std::move(done));
}

void DropboxClient::DoGetAccountInfo(Done done) {
    signedGet((m_settings.DropboxApiBase + QStringLiteral("/1/account/info")).toUtf8(),
              QStringLiteral("Step 4: Get user info."), false, [this, done](const CloudHttp::Reply& reply) {
                  if (!reply.ok()) {
                      done(reply);
                      return;
                  }
                  m_log.AddLog(QString::fromUtf8(reply.body));
                  Json::Value root;
                  Json::CharReaderBuilder builder;
                  std::string errors;
                  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
                  const bool parsed = reader->parse(reply.body.constData(), reply.body.constData() + reply.body.size(),
                                                    &root, &errors) &&
                                      root.isObject();
                  // The HTTP status stays in the copy, but rejected() also asks for Failure::Http,
                  // so the caller does not throw away a kept sign-in over a garbled answer.
                  if (!parsed) {
                      // An answer we cannot read is the service failing, not the token being refused.
                      CloudHttp::Reply bad = reply;
                      bad.failure = CloudHttp::Failure::Network;
                      bad.statusText = QStringLiteral("unreadable account information");
                      m_log.AddLog(bad.statusText);
                      done(bad);
                      return;
                  }
                  DisplayName = QString::fromStdString(root.get("display_name", "").asString());
                  AccountEmail = QString::fromStdString(root.get("email", "").asString());
                  done(reply);
              });
}

// `done` may be empty, and it runs whether or not the service accepted the request, so signing out
// locally does not depend on the connection.
void DropboxClient::DisableAccessToken(std::function<void()> done) {
    // Numbers the log text on from step 4: the first call since the last request token logs step
    // 5, the next step 6.
    ++m_steps;
    signedGet((m_settings.DropboxApiBase + QStringLiteral("/1/disable_access_token")).toUtf8(),
              QStringLiteral("Step %1: Disable access token.").arg(4 + m_steps), false,
              [this, done](const CloudHttp::Reply& reply) {
                  m_log.AddLog(QString::fromUtf8(reply.body));
                  if (done)
                      done();
              });
}

DropboxClient::Stored DropboxClient::DoReadSavedToken() {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return Stored::KeyError;
    const QString kept = reg.readString(kHist);
    if (kept.isEmpty())
        return Stored::None;
    // Text that does not unscramble counts as no kept sign-in, so the user signs in again instead
    // of seeing an error.
    const QString response = UnscrambleTokenResponse(kept);
    if (response.isEmpty())
        return Stored::None;
    AccessTokenResponse = response;
    return Stored::Found;
}

bool DropboxClient::DoSaveToken() {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return false;
    reg.writeString(kHist, ScrambleTokenResponse(AccessTokenResponse));
    return true;
}

bool DropboxClient::DeleteSavedToken() {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return false;
    // A missing value counts as deleted, so this may be called when nothing was kept.
    if (reg.valueExists(kHist))
        reg.deleteValue(kHist);
    return true;
}

} // namespace qk
