#pragma once
// The Dropbox side of the Dropbox window: the signed GET that every call uses, the three sign-in steps, the account
// information, revoking the token, and the kept sign-in ("HIST"). No widget in here; every step answers through a
// callback on the owner's thread.

#include "cloud/CloudHttp.h"
#include "cloud/CloudLog.h"
#include "cloud/CloudSettings.h"
#include "cloud/OAuthSigner.h"

#include <QObject>

namespace qk {

class DropboxClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const CloudHttp::Reply&)>;

    explicit DropboxClient(const CloudSettings& settings, QObject* parent = nullptr);

    const CloudSettings& settings() const { return m_settings; }
    CloudHttp& http() { return *m_http; }
    CloudLog& log() { return m_log; }

    // The token pair of the last token response; the request token after step 1, the access token after step 3.
    QString TokenKey;
    QString TokenSecret;
    QString RequestTokenResponse;
    QString AccessTokenResponse;
    QString DisplayName;
    QString AccountEmail;

    // A GET of `url` (percent-encoded) signed with the request token (`withRequestToken`) or the access token.
    QNetworkReply* signedGet(const QByteArray& url, const QString& stepText, bool withRequestToken, Done done);
    // The signed URL for `url` with the access token, for callers that stream the reply themselves.
    QByteArray signedUrl(const QByteArray& url) const;

    // Step 1, with the consumer alone. ok: a request token was read.
    void DoGetRequestToken(std::function<void(bool ok)> done);
    // The authorize page for the request token.
    QUrl authorizeUrl() const;
    // Step 3. ok: an access token was read.
    void DoGetAccessToken(std::function<void(bool ok)> done);
    // The account's display name and e-mail address; the reply tells a refused token from a failed connection.
    void DoGetAccountInfo(Done done);
    void DisableAccessToken(std::function<void()> done);

    // The kept sign-in. A key that cannot be opened reports `keyError`.
    enum class Stored { Found, None, KeyError };
    Stored DoReadSavedToken(); // Found: AccessTokenResponse holds it
    bool DoSaveToken();        // false: the key cannot be opened
    bool DeleteSavedToken();   // false: the key cannot be opened

private:
    bool takeTokens(const QByteArray& body);
    // A token step: `response` (a member) gets the answer when it holds a token and its secret.
    void tokenStep(const QString& path, const QString& stepText, bool withRequestToken, QString& response,
                   std::function<void(bool ok)> done);
    OAuthCredentials credentials(bool withRequestToken) const;

    CloudSettings m_settings;
    CloudHttp* m_http;
    CloudLog m_log;
    int m_steps = 0;
};

} // namespace qk
