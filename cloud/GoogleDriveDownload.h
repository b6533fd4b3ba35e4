#pragma once
// What a Google Drive download run fetches: the files below the chosen node, from the listing the window already
// holds. Each file request carries its own Bearer header; the token is renewed on the run's thread when it runs
// out and after the service refused it.

#include "cloud/CloudDownloadRun.h"
#include "cloud/GoogleDriveApi.h"

namespace qk {

class GoogleDriveDownload : public CloudService {
public:
    GoogleDriveDownload(const CloudSettings& settings, const GoogleTokens& tokens, QList<CloudDownloadItem> files);

    bool listSelection(CloudHttp& http, const Fetch& fetch, QList<CloudDownloadItem>& items) override;
    QNetworkRequest fileRequest(CloudHttp& http, const CloudDownloadItem& item) override;
    void beforeFile(CloudHttp& http) override;
    bool renewAfterRefusal(CloudHttp& http) override;

    // Read once the run is over: the tokens as the run left them and how often it renewed them.
    const GoogleTokens& tokens() const { return m_tokens; }
    int refreshes() const { return m_refreshes; }
    bool refused() const { return m_refused; }

private:
    bool refresh(CloudHttp& http);

    CloudSettings m_settings;
    GoogleTokens m_tokens;
    QList<CloudDownloadItem> m_files;
    int m_refreshes = 0;
    bool m_refused = false;
};

} // namespace qk
