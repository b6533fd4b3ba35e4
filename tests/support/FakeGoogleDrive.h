#pragma once
// A Google Drive of version 2 on 127.0.0.1 for the cloud tests: the consent and approval pages, both token
// endpoints (each checks that its form body decodes to exactly the fields it expects), the account, the files
// listing in pages, file contents and the sign-out page. Drive calls need a Bearer token it handed out.

#include "core/AppContext.h"
#include "platform/Registry.h"
#include "tests/support/FakeHttpsServer.h"

#include <QMap>
#include <QSet>

namespace qk::test {

class FakeGoogleDrive : public FakeHttpsServer {
    Q_OBJECT
public:
    // The code the approval page shows, with the characters a form body must encode.
    static constexpr const char* kCode = "4/Ab+c&d=e";
    static constexpr const char* kAccessToken = "ya29.firstAccessTokenAAAAAAAA";
    static constexpr const char* kRefreshToken = "1//refreshTokenBBBBBBBBBBBB";
    // Renewed access tokens are this followed by a number.
    static constexpr const char* kRenewedPrefix = "ya29.renewedCCCC";

    FakeGoogleDrive(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);

    bool approvalHasCode = true;
    int expiresIn = 3600;
    bool refreshRefused = false; // the refresh token is no good any more (400 invalid_grant)
    bool aboutRefused = false;   // the account call refuses every token (401)
    // After this many file downloads the current access token stops working (-1: never).
    int revokeAfterFiles = -1;

    // The listing's two pages (JSON texts); files by Drive id.
    QByteArray page1;
    QByteArray page2;
    QMap<QString, QByteArray> files;
    QMap<QString, HttpResponse> fileShapes; // stalls and trickles for one file's download

    // What the endpoints saw.
    int codeExchanges = 0;
    int badBodies = 0;
    int refreshes = 0;
    int fileDownloads = 0;
    QSet<QByteArray> validTokens;

private:
    HttpResponse handle(const HttpRequest& request);
    bool bearerOk(const HttpRequest& request) const;
    HttpResponse tokens(const QByteArray& access, bool withRefresh);
    int m_renewed = 0;
};

// Sends the program's Google requests to the server, trusting the CA in caPath; false if the settings are closed.
inline bool useFakeGoogleDrive(const FakeGoogleDrive& server, const QString& caPath) {
    Registry reg;
    if (!reg.openKey(ProductKey + QStringLiteral("\\Cloud"), true))
        return false;
    reg.writeString(QStringLiteral("GoogleAccountsBase"), server.base());
    reg.writeString(QStringLiteral("GoogleApiBase"), server.base());
    reg.writeString(QStringLiteral("GoogleSignOutPage"), server.base() + QStringLiteral("/accounts/Logout2"));
    reg.writeString(QStringLiteral("CaCertificates"), caPath);
    return true;
}

} // namespace qk::test
