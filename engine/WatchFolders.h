#pragma once
// Turns a task's source list into the folders its real-time watcher observes.

#include <QString>
#include <QStringList>

namespace qk {

struct JOBNODE;
class FileSystemWatcher;

// Expands a CR LF source list: the My Computer display name becomes every eligible drive root (the highest mount
// point first), the desktop and documents display names become their folders (SourceList::resolveSpecialName),
// any other entry stays as it is.
QStringList ExpandSourceList(const QString& sources);
// Adds the expanded sources to the task's watcher (nothing when the task has none). Starting it is the caller's.
void AddWatchFolders(const JOBNODE& task, const QString& sources);
void AddPathsToWatcher(FileSystemWatcher* watcher, const QStringList& paths);

} // namespace qk
