#pragma once
// A Dropbox of version 1 on 127.0.0.1 for the cloud tests: the sign-in steps, the authorize page, the account,
// sign-out, listings and file downloads. Every signed request's HMAC-SHA1 signature is checked independently of
// the program's signer; a request whose signature fails is answered 401 and counted.

#include "core/AppContext.h"
#include "platform/Registry.h"
#include "tests/support/FakeHttpsServer.h"

#include <QMap>

namespace qk::test {

class FakeDropbox : public FakeHttpsServer {
    Q_OBJECT
public:
    static constexpr const char* kConsumerKey = "m7tq3vzp1hcwd6s";
    static constexpr const char* kConsumerSecret = "b5rx9fyle0mzu4p";
    // The tokens and secrets it hands out; the tests look for them where they must not be.
    static constexpr const char* kRequestToken = "rqTok3nAAAAAAAAAAAAAAAAAA";
    static constexpr const char* kRequestSecret = "rqS3cretBBBBBBBBBB";
    static constexpr const char* kAccessToken = "acTok3nCCCCCCCCCCCCCCCCCCCCCCCC";
    static constexpr const char* kAccessSecret = "acS3cretDDDDDDDDDDDDD";

    FakeDropbox(const QSslCertificate& certificate, const QSslKey& key, QObject* parent = nullptr);

    // The authorize page submits itself at once (as a user allowing access would); off, it waits.
    bool autoApprove = true;
    int requestTokenStatus = 200;
    int accountInfoStatus = 200; // 401 makes the access token refused
    bool accessTokenRevoked = false;
    int badSignatures = 0;

    // Listings: cloud path ("/" or "/Photos (2014)") -> metadata JSON text; files: cloud path -> bytes.
    QMap<QString, QByteArray> listings;
    QMap<QString, int> listingStatus;
    QMap<QString, QByteArray> files;
    QMap<QString, HttpResponse> fileShapes; // stalls and trickles for one file's download

private:
    HttpResponse handle(const HttpRequest& request);
    // Checks the signature with the consumer secret and `tokenSecret`; also that the token is `token`.
    bool signedWith(const HttpRequest& request, const QByteArray& token, const QByteArray& tokenSecret);
};

// Sends the program's Dropbox requests to the server, trusting the CA in caPath; false if the settings are closed.
inline bool useFakeDropbox(const FakeDropbox& server, const QString& caPath) {
    Registry reg;
    if (!reg.openKey(ProductKey + QStringLiteral("\\Cloud"), true))
        return false;
    for (const char* name : {"DropboxApiBase", "DropboxWebBase", "DropboxContentBase"})
        reg.writeString(QLatin1String(name), server.base());
    reg.writeString(QStringLiteral("CaCertificates"), caPath);
    return true;
}

} // namespace qk::test
