#pragma once
// Firefox's bookmarks between the profile's places.sqlite and its copy on the bookmark drive. The first backup
// copies the database whole; afterwards each direction merges what the target lacks into it, in one transaction
// on the target, so a failed merge leaves the target as it was.

#include "platform/Thread.h"

#include <QString>
#include <functional>

struct sqlite3;

namespace qk {

// Firefox's hash of an address, as its url_hash column holds it.
qint64 FirefoxUrlHash(const QByteArray& url);

class BookmarkThread : public TThread {
public:
    enum { KindError = 1, KindInformation = 2 };

    bool FirefoxRunning = false;
    int Direction = 0; // 1: profile to drive, 2: drive to profile
    QString FavoriteFolder;
    QString MessageText;
    int MessageKind = 0;
    // Runs on the window's thread before each message and at the end: the window hides its working label.
    std::function<void()> OnProgressDone;

    bool BackupToDrive();
    bool RestoreToProfile();
    void ShowResultMessage();

    // The drive's copy: <FavoriteFolder>/FireFox/places.sqlite.
    QString driveCopyPath() const;

protected:
    void Execute() override;

private:
    bool run();
    void show(int wording, int kind);
    bool merge(const QString& sourcePath, const QString& targetPath, int sourceFailure, int targetFailure);
};

// Copies a database whole into target through SQLite's backup, so what still sits in the source's write-ahead log
// comes along; the copy keeps a rollback journal. The copy appears under target only once it is complete.
bool CopyPlacesDatabase(const QString& source, const QString& target);

// Merges the bookmarks of source into target (both open; target is changed in one transaction). False, with
// target unchanged, when any statement fails.
bool MergePlaces(sqlite3* source, sqlite3* target);

} // namespace qk
