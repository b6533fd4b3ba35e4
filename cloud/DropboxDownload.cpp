/*
 * Turns the picked cloud path into a flat list of files and builds the signed request for each.
 * listSelection looks up the pick and, for a folder, walk descends depth first through the
 * caller's Fetch, appending files to `items`. An item carries both its local components and its
 * cloud path, which fileRequest later uses. Entries that do not fit the listed folder are
 * collected in m_skipped and do not end the listing.
 */
#include "cloud/DropboxDownload.h"

#include "cloud/CloudPaths.h"
#include "cloud/DropboxListing.h"

namespace qk {

namespace {

// Folders nest no deeper than this; a service that says otherwise is answering in circles.
constexpr int kMaxDepth = 256;

} // namespace

// The root is kept as "", since listSelection recognizes the whole account by an empty pick.
DropboxDownload::DropboxDownload(const CloudSettings& settings, const OAuthCredentials& credentials,
                                 const QString& pick)
    : m_settings(settings), m_credentials(credentials), m_pick(pick == QLatin1String("/") ? QString() : pick) {}

QNetworkRequest DropboxDownload::metadataRequest(CloudHttp& http, const QString& path) const {
    const QByteArray url = m_settings.DropboxApiBase.toUtf8() + "/1/metadata/dropbox" + encodeCloudPath(path);
    return http.request(QUrl::fromEncoded(signGetUrl(url, m_credentials), QUrl::StrictMode));
}

QNetworkRequest DropboxDownload::fileRequest(CloudHttp& http, const CloudDownloadItem& item) {
    const QByteArray url = m_settings.DropboxContentBase.toUtf8() + "/1/files/dropbox" + encodeCloudPath(item.source);
    return http.request(QUrl::fromEncoded(signGetUrl(url, m_credentials), QUrl::StrictMode));
}

bool DropboxDownload::listSelection(CloudHttp& http, const Fetch& fetch, QList<CloudDownloadItem>& items) {
    const std::optional<QStringList> pickParts = safeComponents(m_pick);
    if (!pickParts)
        return false;
    // The whole account needs no lookup of its own, and prefix 0 keeps the full cloud path of each
    // file below the run folder.
    if (m_pick.isEmpty())
        return walk(http, fetch, QString(), 0, items, 0);
    const CloudHttp::Reply reply = fetch(metadataRequest(http, m_pick));
    const std::optional<DropboxMetadata> meta = reply.ok() ? parseDropboxMetadata(reply.body) : std::nullopt;
    if (!meta)
        return false;
    // A picked folder keeps its own name as the top local folder; a picked file lands in the run folder itself.
    const int prefix = int(pickParts->size()) - 1;
    // The prefix drops the pick's parents. For the pick "/a/b" it is 1: a file b lands as "b", and
    // a folder's "/a/b/c/d.txt" as "b/c/d.txt".
    if (!meta->self.isDir) {
        items << CloudDownloadItem{pickParts->mid(prefix), QLatin1Char('/') + pickParts->join(QLatin1Char('/')),
                                   meta->self.bytes};
        return true;
    }
    return walk(http, fetch, QLatin1Char('/') + pickParts->join(QLatin1Char('/')), prefix, items, 0);
}

bool DropboxDownload::walk(CloudHttp& http, const Fetch& fetch, const QString& folder, int prefix,
                           QList<CloudDownloadItem>& items, int depth) {
    // The pick is at depth 0, so depth 256 is still listed and 257 fails the whole listing.
    if (depth > kMaxDepth)
        return false;
    const CloudHttp::Reply reply = fetch(metadataRequest(http, folder));
    const std::optional<DropboxMetadata> meta = reply.ok() ? parseDropboxMetadata(reply.body) : std::nullopt;
    if (!meta)
        return false;
    // For the root this is "/", for "/a" it is "/a/"; the closing slash keeps "/ab" from passing
    // as an entry of "/a".
    const QString below = folder + QLatin1Char('/');
    for (const CloudEntry& entry : meta->contents) {
        const std::optional<QStringList> parts = safeComponents(entry.path);
        // Only entries right inside the listed folder count; Dropbox compares paths without regard to case.
        if (!parts || !entry.path.startsWith(below, Qt::CaseInsensitive) ||
            entry.path.mid(below.size()).contains(QLatin1Char('/'))) {
            m_skipped << entry.path;
            continue;
        }
        const QString path = QLatin1Char('/') + parts->join(QLatin1Char('/'));
        if (entry.isDir) {
            // One folder that cannot be listed fails the selection, so a partial tree is not
            // reported as complete. `items` may already hold files by then.
            if (!walk(http, fetch, path, prefix, items, depth + 1))
                return false;
        } else {
            items << CloudDownloadItem{parts->mid(prefix), path, entry.bytes};
        }
    }
    return true;
}

} // namespace qk
