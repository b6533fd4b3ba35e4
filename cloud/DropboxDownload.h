#pragma once
// What a Dropbox download run fetches: the picked file, folder or whole account, listed folder by folder.

#include "cloud/CloudDownloadRun.h"
#include "cloud/CloudSettings.h"
#include "cloud/OAuthSigner.h"

namespace qk {

class CloudLog;

class DropboxDownload : public CloudService {
public:
    // `pick` is the cloud path pressed ("" or "/" for the whole account).
    DropboxDownload(const CloudSettings& settings, const OAuthCredentials& credentials, const QString& pick);

    bool listSelection(CloudHttp& http, const Fetch& fetch, QList<CloudDownloadItem>& items) override;
    QNetworkRequest fileRequest(CloudHttp& http, const CloudDownloadItem& item) override;

    // Paths of the listing that were passed over because they could leave the run folder.
    QStringList skipped() const { return m_skipped; }

private:
    bool walk(CloudHttp& http, const Fetch& fetch, const QString& folder, int prefix, QList<CloudDownloadItem>& items,
              int depth);
    QNetworkRequest metadataRequest(CloudHttp& http, const QString& path) const;

    CloudSettings m_settings;
    OAuthCredentials m_credentials;
    QString m_pick;
    QStringList m_skipped;
};

} // namespace qk
