/*
 * Holds the parts of the Drive service that need no network: building token request bodies,
 * reading JSON answers, and working out which files a download fetches and under what names.
 * Answers become token or item records, with missing text fields read as empty. Shown items are
 * then grouped by parent folder and walked from the chosen one, which gives a flat list of
 * relative paths, ids and sizes. Names are shortened first and numbered afterwards, so that no two
 * files of a list share a path.
 */
#include "cloud/GoogleDriveApi.h"

#include "cloud/CloudPaths.h"

#include <QHash>
#include <QSet>
#include <QUrl>
#include <json/json.h>
#include <memory>

namespace qk {

const QString kDriveFolderType = QStringLiteral("application/vnd.google-apps.folder");

namespace {

// The redirect that tells the accounts service the code is shown on its own page for the user to hand over.
const QString kOutOfBand = QStringLiteral("urn:ietf:wg:oauth:2.0:oob");
// Renew this long before the service's own limit, so that a long transfer does not start on a dying token.
constexpr int kRefreshMarginSecs = 5 * 60;
// Folders nest no deeper than this; a listing that says otherwise runs in circles.
constexpr int kMaxDepth = 256;
// A file name holds at most 255 bytes, and a run adds " (n)" to a second file of one path: longer titles are cut.
constexpr int kMaxNameBytes = 255 - 16;
constexpr int kMaxExtensionLength = 16;

bool parseJson(const QByteArray& body, Json::Value& root) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(body.constData(), body.constData() + body.size(), &root, &errors) && root.isObject();
}

QString text(const Json::Value& object, const char* name) {
    const Json::Value v = object.get(name, Json::Value());
    return v.isString() ? QString::fromStdString(v.asString()) : QString();
}

qint64 integer(const Json::Value& object, const char* name) {
    const Json::Value v = object.get(name, Json::Value());
    if (v.isIntegral())
        return qint64(v.asInt64());
    // The Drive API writes 64-bit numbers as strings.
    bool ok = false;
    // The string "1048576" gives 1048576, while "12x" leaves ok false and gives 0, as does a
    // missing field.
    const qint64 n = v.isString() ? QString::fromStdString(v.asString()).toLongLong(&ok) : 0;
    return ok ? n : 0;
}

} // namespace

QByteArray formEncode(const FormFields& fields) {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        // Empty fields are left out altogether, with no stray "&": a code of "x y" beside an empty
        // client_secret gives just "code=x%20y".
        if (value.isEmpty())
            continue;
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

bool isGoogleNativeType(const QString& mimeType) {
    static const QSet<QString> native = {
        QStringLiteral("application/vnd.google-apps.spreadsheet"),
        QStringLiteral("application/vnd.google-apps.presentation"),
        QStringLiteral("application/vnd.google-apps.document"),
        QStringLiteral("application/vnd.google-apps.drawing"),
        QStringLiteral("application/vnd.google-apps.form"),
        QStringLiteral("application/vnd.google-apps.map"),
    };
    return native.contains(mimeType);
}

bool GoogleTokens::needsRefresh(const QDateTime& nowUtc) const {
    // A token without a known expiry counts as due. One that expires at 12:00:00 is still good at
    // 11:54:59, with 301 seconds left, and due from 11:55:00, with 300.
    return !expiresAt.isValid() || nowUtc.secsTo(expiresAt) <= kRefreshMarginSecs;
}

GoogleTokenAnswer readTokenAnswer(const CloudHttp::Reply& reply) {
    GoogleTokenAnswer answer;
    Json::Value root;
    const bool parsed = parseJson(reply.body, root);
    if (!reply.ok()) {
        // Only these answers mean the sign-in itself is refused. Other failures, such as a 500,
        // leave the kind at its default, so callers can tell them from a refusal.
        const bool badGrant = reply.status == 400 && parsed && text(root, "error") == QLatin1String("invalid_grant");
        if (badGrant || reply.status == 401)
            answer.kind = GoogleTokenAnswer::Kind::Refused;
        return answer;
    }
    if (!parsed)
        return answer;
    answer.accessToken = text(root, "access_token");
    answer.refreshToken = text(root, "refresh_token");
    answer.expiresIn = int(integer(root, "expires_in"));
    if (!answer.accessToken.isEmpty())
        answer.kind = GoogleTokenAnswer::Kind::Tokens;
    return answer;
}

QByteArray codeExchangeBody(const CloudSettings& settings, const QString& code) {
    return formEncode({{QStringLiteral("code"), code},
                       {QStringLiteral("redirect_uri"), kOutOfBand},
                       {QStringLiteral("client_id"), settings.GoogleClientId},
                       {QStringLiteral("client_secret"), settings.GoogleClientSecret},
                       {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}});
}

QByteArray refreshBody(const CloudSettings& settings, const QString& refreshToken) {
    return formEncode({{QStringLiteral("client_id"), settings.GoogleRefreshClientId},
                       {QStringLiteral("client_secret"), settings.GoogleRefreshClientSecret},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
}

void takeRefresh(GoogleTokens& tokens, const GoogleTokenAnswer& answer, const QDateTime& nowUtc) {
    tokens.AccessToken = answer.accessToken;
    // The refresh token is left as it was. With 3600 seconds granted at 10:00 the token expires at
    // 11:00, and needsRefresh reports it due from 10:55. Without a lifetime the date is invalid,
    // so it is due at the next check.
    tokens.expiresAt = answer.expiresIn > 0 ? nowUtc.addSecs(answer.expiresIn) : QDateTime();
}

bool readDriveAbout(const QByteArray& body, QString& displayName, QString& email) {
    Json::Value root;
    if (!parseJson(body, root))
        return false;
    const Json::Value user = root.get("user", Json::Value());
    if (!user.isObject())
        return false;
    displayName = text(user, "displayName");
    email = text(user, "emailAddress");
    return true;
}

bool readDriveFilesPage(const QByteArray& body, QList<DriveItemRecord>& items, QString& nextPageToken) {
    Json::Value root;
    if (!parseJson(body, root))
        return false;
    const Json::Value list = root.get("items", Json::Value());
    // A page without "items" counts as an empty page; anything else that is not an array fails
    // before the outputs are touched.
    if (!list.isNull() && !list.isArray())
        return false;
    // Overwritten for each page and empty when the page names no successor, whereas the items are
    // appended to those of earlier pages.
    nextPageToken = text(root, "nextPageToken");
    for (const Json::Value& item : list) {
        if (!item.isObject())
            continue;
        const Json::Value parents = item.get("parents", Json::Value());
        // An item of no listed folder (shared with the user, for one) has no place in the tree.
        if (!parents.isArray() || parents.empty() || !parents[0].isObject())
            continue;
        DriveItemRecord r;
        r.id = text(item, "id");
        r.title = text(item, "title");
        r.mimeType = text(item, "mimeType");
        const Json::Value labels = item.get("labels", Json::Value());
        r.trashed = labels.isObject() && labels.get("trashed", false).isBool() && labels["trashed"].asBool();
        // Only the first parent counts, so an item lying in several folders appears once.
        r.parentId = text(parents[0], "id");
        r.parentIsRoot = parents[0].get("isRoot", false).isBool() && parents[0]["isRoot"].asBool();
        r.fileSize = integer(item, "fileSize");
        if (!r.id.isEmpty())
            items << r;
    }
    return true;
}

bool driveItemShown(const DriveItemRecord& item) {
    // The tree and the download list both filter through this test, so what is hidden in the one
    // is not fetched by the other.
    return !item.trashed && !item.parentId.isEmpty() && !isGoogleNativeType(item.mimeType);
}

QString fitName(const QString& name) {
    if (name.toUtf8().size() <= kMaxNameBytes)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension includes its dot and is kept only up to 16 characters; a longer tail is
    // treated as part of the name and may be cut.
    const QString extension = dot > 0 && name.size() - dot <= kMaxExtensionLength ? name.mid(dot) : QString();
    QString base = name.left(name.size() - extension.size());
    // The limit is 239 bytes of UTF-8, not characters: 300 letters "a" plus ".txt" keep 235
    // letters and the extension. A surrogate pair is dropped whole, as half of one is not a valid
    // character.
    while (!base.isEmpty() && (base + extension).toUtf8().size() > kMaxNameBytes)
        base.chop(base.size() > 1 && base.back().isLowSurrogate() ? 2 : 1);
    return base + extension;
}

QString numberedName(const QString& name, int number) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden file's name, not its extension.
    const int cut = dot > 0 ? dot : name.size();
    return name.left(cut) + QStringLiteral(" (%1)").arg(number) + name.mid(cut);
}

namespace {

struct ListBuilder {
    // The pointers lead into the caller's item list, which must outlive the builder and stay
    // unchanged.
    QHash<QString, QList<const DriveItemRecord*>> children;
    QSet<QString> visited;
    QSet<QString> taken; // relative paths given out
    QList<CloudDownloadItem> out;

    void add(QStringList relative, const QString& id, qint64 size) {
        // Numbering starts from the first name each time, so a third "a.txt" becomes "a (3).txt"
        // and not "a (2) (3).txt".
        const QString name = relative.last();
        for (int n = 2; taken.contains(relative.join(QLatin1Char('/'))); ++n)
            relative.last() = numberedName(name, n);
        taken.insert(relative.join(QLatin1Char('/')));
        out << CloudDownloadItem{relative, id, size};
    }

    void walk(const QString& folderId, const QStringList& prefix, int depth) {
        // A folder is entered once, so a listing in which folders contain each other still ends.
        // Folders without files leave no trace in the list.
        if (depth > kMaxDepth || visited.contains(folderId))
            return;
        visited.insert(folderId);
        for (const DriveItemRecord* item : children.value(folderId)) {
            const QStringList here = prefix + QStringList{fitName(safeName(item->title))};
            if (item->isFolder())
                walk(item->id, here, depth + 1);
            else
                add(here, item->id, item->fileSize);
        }
    }
};

} // namespace

QList<CloudDownloadItem> driveDownloadList(const QList<DriveItemRecord>& items, const QString& chosenId,
                                           const QString& caption, bool chosenIsFolder, qint64 chosenSize) {
    ListBuilder b;
    // A single file needs no walk: its path is just its caption, made fit as a file name.
    if (!chosenIsFolder) {
        b.add({fitName(safeName(caption))}, chosenId, chosenSize);
        return b.out;
    }
    for (const DriveItemRecord& item : items)
        if (driveItemShown(item))
            b.children[item.parentId] << &item;
    b.walk(chosenId, {fitName(safeName(caption))}, 0);
    return b.out;
}

} // namespace qk
