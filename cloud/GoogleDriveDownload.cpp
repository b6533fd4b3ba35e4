/*
 * Supplies a download run with its files and authorized requests, working on its own copy of the
 * tokens. The list is fixed at construction; beforeFile renews a token that is due, and
 * renewAfterRefusal renews one the service turned down.
 */
#include "cloud/GoogleDriveDownload.h"

#include <QEventLoop>
#include <QNetworkReply>

namespace qk {

GoogleDriveDownload::GoogleDriveDownload(const CloudSettings& settings, const GoogleTokens& tokens,
                                         QList<CloudDownloadItem> files)
    : m_settings(settings), m_tokens(tokens), m_files(std::move(files)) {}

bool GoogleDriveDownload::listSelection(CloudHttp&, const Fetch&, QList<CloudDownloadItem>& items) {
    items = m_files;
    return true;
}

QNetworkRequest GoogleDriveDownload::fileRequest(CloudHttp& http, const CloudDownloadItem& item) {
    // The id is encoded as a single path segment, and alt=media asks for the file's content
    // instead of its metadata.
    const QByteArray url =
        m_settings.GoogleApiBase.toUtf8() + "/drive/v2/files/" + QUrl::toPercentEncoding(item.source) + "?alt=media";
    return http.request(QUrl::fromEncoded(url), {{"Authorization", m_tokens.authorization()}});
}

void GoogleDriveDownload::beforeFile(CloudHttp& http) {
    // The result is not needed: if the renewal fails, the file is requested with the old token.
    if (m_tokens.needsRefresh() && !m_tokens.RefreshToken.isEmpty() && !m_refused)
        refresh(http);
}

bool GoogleDriveDownload::renewAfterRefusal(CloudHttp& http) {
    return !m_tokens.RefreshToken.isEmpty() && !m_refused && refresh(http);
}

bool GoogleDriveDownload::refresh(CloudHttp& http) {
    ++m_refreshes;
    CloudHttp::Reply reply;
    // post answers through its callback, so the nested loop holds this call until the reply has
    // been copied.
    QEventLoop loop;
    http.post(QUrl(m_settings.GoogleApiBase + QStringLiteral("/oauth2/v3/token")), {},
              refreshBody(m_settings, m_tokens.RefreshToken), [&](const CloudHttp::Reply& r) {
                  reply = r;
                  loop.quit();
              });
    loop.exec();
    const GoogleTokenAnswer answer = readTokenAnswer(reply);
    // A refused grant stays refused for this run: asking again per file would only repeat the answer.
    m_refused = answer.kind == GoogleTokenAnswer::Kind::Refused;
    if (answer.kind != GoogleTokenAnswer::Kind::Tokens)
        return false;
    takeRefresh(m_tokens, answer);
    return true;
}

} // namespace qk
