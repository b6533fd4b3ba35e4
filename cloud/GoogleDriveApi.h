#pragma once
// The Google side of the Google Drive window, without a widget or a connection: request bodies, the answers of
// the token, about and file-listing calls read as JSON, the tokens with their lifetime, and the list of files a
// download run fetches.

#include "cloud/CloudDownloadRun.h"
#include "cloud/CloudSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace qk {

// The form body of a POST: each name and value percent-encoded, one "&" between pairs; a field whose value is
// empty is left out.
using FormFields = QList<QPair<QString, QString>>;
QByteArray formEncode(const FormFields& fields);

extern const QString kDriveFolderType;
// The six Google-native document types, which have no bytes to download and are never shown.
bool isGoogleNativeType(const QString& mimeType);

// The access and refresh tokens of one sign-in and when the access token runs out.
struct GoogleTokens {
    QString AccessToken;
    QString RefreshToken;
    QDateTime expiresAt; // invalid: not known (tokens read back from storage)

    // Within five minutes of running out, or not known: renew before the next call.
    bool needsRefresh(const QDateTime& nowUtc = QDateTime::currentDateTimeUtc()) const;
    QByteArray authorization() const { return "Bearer " + AccessToken.toUtf8(); }
};

struct GoogleTokenAnswer {
    enum class Kind { Tokens, Refused, Failed };
    Kind kind = Kind::Failed;
    QString accessToken;
    QString refreshToken; // only a code exchange hands one out
    int expiresIn = 0;
};
// A token endpoint's answer: Refused when the service says the grant or the client is no good (400
// "invalid_grant", 401), Failed when no usable answer came.
GoogleTokenAnswer readTokenAnswer(const CloudHttp::Reply& reply);

// The code exchange and the refresh, as the token endpoints want them.
QByteArray codeExchangeBody(const CloudSettings& settings, const QString& code);
QByteArray refreshBody(const CloudSettings& settings, const QString& refreshToken);

// Applies a refresh answer to the tokens; the refresh token stays as it is.
void takeRefresh(GoogleTokens& tokens, const GoogleTokenAnswer& answer,
                 const QDateTime& nowUtc = QDateTime::currentDateTimeUtc());

// The account's display name and e-mail address from an about answer; false when it is no such object.
bool readDriveAbout(const QByteArray& body, QString& displayName, QString& email);

struct DriveItemRecord {
    QString id;
    QString title;
    QString mimeType;
    bool trashed = false;
    QString parentId;
    bool parentIsRoot = false;
    qint64 fileSize = 0;

    bool isFolder() const { return mimeType == kDriveFolderType; }
};

// One page of a files listing: its items (those without parents are passed over) and the token of the next page
// ("" on the last). False when the answer is not a listing.
bool readDriveFilesPage(const QByteArray& body, QList<DriveItemRecord>& items, QString& nextPageToken);

// Whether a listed item is shown in the tree and may be downloaded.
bool driveItemShown(const DriveItemRecord& item);

// What a download run fetches for the chosen node. A folder's files keep their places below a folder named
// `caption` (the chosen folder's title, or the account's name for the root); a single file lands in the run
// folder itself. Titles become safe names, and a second file of one path is given " (2)" before its extension.
QList<CloudDownloadItem> driveDownloadList(const QList<DriveItemRecord>& items, const QString& chosenId,
                                           const QString& caption, bool chosenIsFolder, qint64 chosenSize);

// The name a file takes when its path is taken already: "name (2).ext", "name (3).ext" ...
QString numberedName(const QString& name, int number);
// A name cut short enough for any file system, its extension kept.
QString fitName(const QString& name);

} // namespace qk
