#pragma once
// The Google side of the Google Drive window: the consent page, the code exchange, keeping the access token fresh,
// the account, the whole Drive listing, and the kept sign-in ("YUST", "YUSTREF"). No widget in here; every call
// answers through a callback on the owner's thread.

#include "cloud/CloudHttp.h"
#include "cloud/CloudLog.h"
#include "cloud/CloudSettings.h"
#include "cloud/GoogleDriveApi.h"

#include <QObject>
#include <QUrl>

namespace qk {

class GoogleDriveClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const CloudHttp::Reply&)>;
    enum class Refresh { Done, Refused, Failed };

    explicit GoogleDriveClient(const CloudSettings& settings, QObject* parent = nullptr);

    const CloudSettings& settings() const { return m_settings; }
    CloudHttp& http() { return *m_http; }
    CloudLog& log() { return m_log; }

    GoogleTokens Tokens;
    QString DisplayName;
    QString AccountEmail;
    // The whole Drive listing of the last DoGetSingleFolderInfo, in the service's order.
    QList<DriveItemRecord> Items;
    // The tokens are kept in the registry: every refresh rewrites the kept access token.
    bool TokensStored = false;

    QUrl GoogleConsentUrl() const;
    // The page on which the service shows the code for the user to hand over.
    QString approvalAddress() const;

    // Trades the code for tokens; ok: an access token came. The tokens become the current ones.
    void DoGetAccessToken(const QString& code, std::function<void(bool ok)> done);
    void DoRefreshAccessToken(std::function<void(Refresh)> done);
    // The account's name and address. A refused reply means the service would not take the tokens even after a
    // refresh; any other failure is the connection's.
    void DoGetAccountInfo(Done done);
    // Every page of the Drive listing into Items; the reply of the page that failed, else of the last one.
    void DoGetSingleFolderInfo(Done done);

    // The kept sign-in. A key that cannot be opened reports KeyError.
    enum class Stored { Found, None, KeyError };
    Stored DoReadSavedTokens(); // Found: Tokens hold the kept ones, their lifetime unknown
    bool DoSaveAccessToken();   // false: the key cannot be opened
    bool DoSaveRefreshToken();
    bool DeleteSavedTokens();

    // Calls the Drive API with the current access token, renewing it first when it runs out and once more after
    // the service refused it.
    void authorizedGet(const QString& path, const QString& stepText, Done done);

    // Requests sent per kind, for the log and for those who count them.
    int refreshCount() const { return m_refreshes; }

private:
    void sendAuthorized(const QString& path, bool mayRenew, Done done);
    void listPage(const QString& pageToken, int page, Done done);

    CloudSettings m_settings;
    CloudHttp* m_http;
    CloudLog m_log;
    int m_refreshes = 0;
};

} // namespace qk
