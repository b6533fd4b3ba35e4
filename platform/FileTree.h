#pragma once
// Folders read and removed by the filesystem's bytes: names that are not UTF-8 are handled as they are, never
// through text that could turn them into another name.

#include <QByteArray>
#include <QList>

namespace qk::FileTree {

// The names in folder, "." and ".." left out, in the order the filesystem gives; ok false when it cannot be read.
QList<QByteArray> namesIn(const QByteArray& folder, bool* ok = nullptr);
// Removes path with everything below it; a symbolic link is removed, never followed.
void removeTree(const QByteArray& path);
// The path with every link and "." or ".." resolved, as the system gives it; empty (errno set) when it cannot be had.
QByteArray realPath(const QByteArray& path);
// Whether path is a folder; a link is followed, as a folder the user named may be one.
bool isFolder(const QByteArray& path);
// Makes folder and its missing parents (a link on the way is followed); false with errno set when it cannot be had
// as a folder. The folders it made are appended to made, outermost first.
bool makePath(const QByteArray& folder, QList<QByteArray>* made = nullptr);

} // namespace qk::FileTree
