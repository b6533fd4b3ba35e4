/*
 * Signs in to Google, keeps the access token usable and reads the account and the Drive listing. A
 * new sign-in enters through DoGetAccessToken, a kept one through DoReadSavedTokens; both fill
 * Tokens, which later requests read as they are sent. Drive calls go through authorizedGet, which
 * renews a token that is due, while sendAuthorized renews after a refusal, so one call renews at
 * most once. A refresh writes to the registry only while TokensStored is set.
 */
#include "cloud/GoogleDriveClient.h"

#include "cloud/TokenScramble.h"
#include "core/AppContext.h"
#include "platform/Registry.h"

#include <QUrlQuery>

namespace qk {

namespace {

// A kept sign-in is found by these value names, so changing them loses it.
const QString kYust = QStringLiteral("YUST");
const QString kYustRef = QStringLiteral("YUSTREF");
// Listing pages follow each other by token; a service that never ends its list is stopped here.
constexpr int kMaxListingPages = 10000;

CloudHttp::Reply failedReply(CloudHttp::Failure failure, int status, const QString& text) {
    CloudHttp::Reply r;
    r.failure = failure;
    r.status = status;
    r.statusText = text;
    return r;
}

} // namespace

GoogleDriveClient::GoogleDriveClient(const CloudSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_http(new CloudHttp(settings.trustedAuthorities(), this)) {}

QUrl GoogleDriveClient::GoogleConsentUrl() const {
    const QByteArray scope = QUrl::toPercentEncoding(m_settings.GoogleApiBase + QStringLiteral("/auth/drive"));
    // The last two parameters make Google hand out a refresh token even to an account that
    // consented before. The parts are already percent-encoded, hence fromEncoded below.
    const QByteArray address = m_settings.GoogleAccountsBase.toUtf8() +
                               "/o/oauth2/auth?redirect_uri=urn:ietf:wg:oauth:2.0:oob&response_type=code&client_id=" +
                               QUrl::toPercentEncoding(m_settings.GoogleClientId) + "&scope=" + scope +
                               "&approval_prompt=force&access_type=offline";
    return QUrl::fromEncoded(address);
}

QString GoogleDriveClient::approvalAddress() const {
    return m_settings.GoogleAccountsBase + QStringLiteral("/o/oauth2/approval");
}

// Changes Tokens in memory only; keeping them takes DoSaveAccessToken and DoSaveRefreshToken.
// After a failure Tokens holds its earlier values.
void GoogleDriveClient::DoGetAccessToken(const QString& code, std::function<void(bool ok)> done) {
    m_log.AddLog(QStringLiteral("Step 2: Get an access token and refresh token."));
    const QByteArray body = codeExchangeBody(m_settings, code);
    m_log.AddLog(QString::fromUtf8(body));
    m_http->post(QUrl(m_settings.GoogleAccountsBase + QStringLiteral("/o/oauth2/token")), {}, body,
                 [this, done](const CloudHttp::Reply& reply) {
                     m_log.AddLog(QStringLiteral("response:"));
                     m_log.AddLog(reply.ok() ? QString::fromUtf8(reply.body) : reply.statusText);
                     const GoogleTokenAnswer answer = readTokenAnswer(reply);
                     if (answer.kind != GoogleTokenAnswer::Kind::Tokens) {
                         done(false);
                         return;
                     }
                     // A fresh sign-in's tokens are the current ones, whatever was kept before.
                     takeRefresh(Tokens, answer);
                     // takeRefresh leaves the refresh token alone, so the new one is set here.
                     Tokens.RefreshToken = answer.refreshToken;
                     done(true);
                 });
}

// Refused means the grant or client was turned down, Failed that no usable answer came. The
// counter counts attempts, whatever their outcome.
void GoogleDriveClient::DoRefreshAccessToken(std::function<void(Refresh)> done) {
    ++m_refreshes;
    m_log.AddLog(QStringLiteral("Step : Refresh Access Token."));
    const QByteArray body = refreshBody(m_settings, Tokens.RefreshToken);
    m_log.AddLog(QString::fromUtf8(body));
    m_http->post(QUrl(m_settings.GoogleApiBase + QStringLiteral("/oauth2/v3/token")), {}, body,
                 [this, done](const CloudHttp::Reply& reply) {
                     m_log.AddLog(QStringLiteral("response:"));
                     m_log.AddLog(reply.ok() ? QString::fromUtf8(reply.body) : reply.statusText);
                     const GoogleTokenAnswer answer = readTokenAnswer(reply);
                     if (answer.kind == GoogleTokenAnswer::Kind::Refused) {
                         done(Refresh::Refused);
                         return;
                     }
                     if (answer.kind != GoogleTokenAnswer::Kind::Tokens) {
                         done(Refresh::Failed);
                         return;
                     }
                     takeRefresh(Tokens, answer);
                     // Has to follow takeRefresh, or the old access token would be stored again.
                     if (TokensStored)
                         DoSaveAccessToken();
                     done(Refresh::Done);
                 });
}

void GoogleDriveClient::authorizedGet(const QString& path, const QString& stepText, Done done) {
    m_log.AddLog(stepText);
    // Without a refresh token there is nothing to renew with, so even a token that is due is sent
    // and the service decides. A renewal made below uses up the one this call may have, hence the
    // false passed there.
    if (!Tokens.needsRefresh() || Tokens.RefreshToken.isEmpty()) {
        sendAuthorized(path, !Tokens.RefreshToken.isEmpty(), std::move(done));
        return;
    }
    DoRefreshAccessToken([this, path, done](Refresh result) {
        // A refused renewal becomes a 401, like the service turning down the call itself; a failed
        // one becomes a network failure, which says nothing against the sign-in.
        if (result == Refresh::Refused)
            done(failedReply(CloudHttp::Failure::Http, 401, QStringLiteral("the sign-in was refused")));
        else if (result == Refresh::Failed)
            done(failedReply(CloudHttp::Failure::Network, 0, QStringLiteral("the token could not be renewed")));
        else
            sendAuthorized(path, false, done);
    });
}

void GoogleDriveClient::sendAuthorized(const QString& path, bool mayRenew, Done done) {
    const QUrl url(m_settings.GoogleApiBase + path);
    m_log.AddLog(url.toString());
    // The header is built at each send, so the retry below carries the renewed token.
    m_http->get(
        url, {{"Authorization", Tokens.authorization()}}, [this, path, mayRenew, done](const CloudHttp::Reply& reply) {
            if (reply.ok()) {
                done(reply);
                return;
            }
            m_log.AddLog(reply.statusText);
            m_log.AddLog(QString::fromUtf8(reply.body.left(300)));
            if (!reply.rejected() || !mayRenew) {
                done(reply);
                return;
            }
            // The token ran out before its time: renew it and try once more.
            DoRefreshAccessToken([this, path, done, reply](Refresh result) {
                // Passing false ends the cycle if the new token is refused as well. When the
                // renewal itself is refused, the caller gets the service's first reply.
                if (result == Refresh::Done)
                    sendAuthorized(path, false, done);
                else if (result == Refresh::Refused)
                    done(reply);
                else
                    done(failedReply(CloudHttp::Failure::Network, 0, QStringLiteral("the token could not be renewed")));
            });
        });
}

void GoogleDriveClient::DoGetAccountInfo(Done done) {
    authorizedGet(QStringLiteral("/drive/v2/about"), QStringLiteral("Step : Show Account Info."),
                  [this, done](const CloudHttp::Reply& reply) {
                      if (!reply.ok()) {
                          done(reply);
                          return;
                      }
                      QString name, email;
                      if (!readDriveAbout(reply.body, name, email)) {
                          // An answer we cannot read is the service failing, not the token being refused.
                          m_log.AddLog(QStringLiteral("unreadable account information"));
                          done(failedReply(CloudHttp::Failure::Network, reply.status,
                                           QStringLiteral("unreadable account information")));
                          return;
                      }
                      // Set only once the answer has been read, so a failed call leaves the
                      // earlier name and address in place.
                      DisplayName = name;
                      AccountEmail = email;
                      m_log.AddLog(DisplayName);
                      m_log.AddLog(AccountEmail);
                      done(reply);
                  });
}

void GoogleDriveClient::DoGetSingleFolderInfo(Done done) {
    // Cleared here and not in listPage, which runs once per page and would drop the pages before.
    Items.clear();
    listPage(QString(), 1, std::move(done));
}

void GoogleDriveClient::listPage(const QString& pageToken, int page, Done done) {
    QString path = QStringLiteral("/drive/v2/files");
    if (!pageToken.isEmpty()) {
        QUrlQuery query;
        // Encoded beforehand because QUrlQuery leaves a plus sign as it is, which servers commonly
        // read as a space: "a+b" goes out as "a%2Bb".
        query.addQueryItem(QStringLiteral("pageToken"), QString::fromLatin1(QUrl::toPercentEncoding(pageToken)));
        path += QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
    }
    authorizedGet(
        path, QStringLiteral("Step : Get GoogleDrive folder info."),
        [this, done, pageToken, page](const CloudHttp::Reply& reply) {
            if (!reply.ok()) {
                done(reply);
                return;
            }
            QString next;
            if (!readDriveFilesPage(reply.body, Items, next)) {
                m_log.AddLog(QStringLiteral("unreadable listing"));
                done(failedReply(CloudHttp::Failure::Network, reply.status, QStringLiteral("unreadable listing")));
                return;
            }
            // A token equal to the one just sent would fetch the same page again without end.
            // Pages count from 1, so page 10000 is still read and 10001 is not requested; stopping
            // this way also reports the successful reply.
            if (next.isEmpty() || next == pageToken || page >= kMaxListingPages) {
                done(reply);
                return;
            }
            listPage(next, page + 1, done);
        });
}

GoogleDriveClient::Stored GoogleDriveClient::DoReadSavedTokens() {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return Stored::KeyError;
    const QString access = UnscrambleToken(reg.readString(kYust));
    // The access token alone decides: if it is empty, Tokens and TokensStored stay untouched, even
    // with a refresh token kept.
    if (access.isEmpty())
        return Stored::None;
    Tokens.AccessToken = access;
    Tokens.RefreshToken = UnscrambleToken(reg.readString(kYustRef));
    // An invalid time makes needsRefresh true, so the first authorizedGet renews before sending if
    // a refresh token was kept.
    Tokens.expiresAt = QDateTime();
    TokensStored = true;
    return Stored::Found;
}

bool GoogleDriveClient::DoSaveAccessToken() {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return false;
    reg.writeString(kYust, ScrambleToken(Tokens.AccessToken));
    TokensStored = true;
    return true;
}

// Belongs beside DoSaveAccessToken at a new sign-in, since a refresh does not write this value.
bool GoogleDriveClient::DoSaveRefreshToken() {
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return false;
    reg.writeString(kYustRef, ScrambleToken(Tokens.RefreshToken));
    return true;
}

bool GoogleDriveClient::DeleteSavedTokens() {
    // Cleared before the key is opened, so that even if opening fails a later refresh does not
    // write the access token back.
    TokensStored = false;
    Registry reg;
    if (!reg.openKey(ProductKey, true))
        return false;
    for (const QString& name : {kYust, kYustRef})
        if (reg.valueExists(name))
            reg.deleteValue(name);
    return true;
}

} // namespace qk
