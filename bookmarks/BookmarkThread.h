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
    // The bookmark drive's mount point: asked for again right before each write to the drive, as a stick pulled
    // meanwhile leaves its empty mount folder behind. Empty: not asked.
    QString DriveMountPoint;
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
    bool driveStillThere();

    bool m_driveLost = false;
};

// Copies a database whole into target through SQLite's backup, so what still sits in the source's write-ahead log
// comes along; the copy keeps a rollback journal. The copy appears under target only once it is complete, and only
// when targetStillThere (when given) answers true right before each of the two writes.
bool CopyPlacesDatabase(const QString& source, const QString& target,
                        const std::function<bool()>& targetStillThere = {});

// Merges the bookmarks of source into target (both open; target is changed in one transaction). False, with
// target unchanged, when any statement fails or targetStillThere (when given) answers false right before the
// transaction is begun or committed.
bool MergePlaces(sqlite3* source, sqlite3* target, const std::function<bool()>& targetStillThere = {});

} // namespace qk
