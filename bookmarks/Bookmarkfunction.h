#pragma once
// What the bookmark window and the Firefox worker share: where each browser keeps its bookmarks, whether it is
// running, the favorites folder, and folder creation on the bookmark drive.

#include <QString>

namespace qk {

// The product-key values of the favorites folder and of its archive's password.
QString GetFavoritesFolder();
QString FavoritesArchivePassword();

// Creates one folder level (its parent must exist); nothing when it exists. A failure is logged with the path and
// raised as BookmarkFolderError (wording 254).
void EnsureDirectory(const QString& path);
struct BookmarkFolderError {
    QString path;
};

// True while mountPoint is the mount point of a drive that is present now: a pulled stick can leave its empty
// mount folder behind on the system disk.
bool IsBookmarkDrivePresent(const QString& mountPoint);

// The Firefox profile that Firefox itself starts with, from ~/.mozilla/firefox/profiles.ini; empty when none.
QString FirefoxProfileFolder();
// <profile>/places.sqlite, empty without a profile.
QString GetFirefoxPlacesPath();
bool IsFirefoxInstalled();
// The profile is in use: another process holds the lock on its .parentlock, or its "lock" link names a live
// process of this machine.
bool IsFirefoxRunning();

// A browser's lock link, which reads "<host><separator><pid>", names a live process (of this host only, when
// thisHostOnly).
bool LockLinkNamesLiveProcess(const QString& linkPath, const QString& separator, bool thisHostOnly);

} // namespace qk
