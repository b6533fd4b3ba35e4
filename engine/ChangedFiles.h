#pragma once
// The rules that every copy of changed files shares: the real-time copies of the listen threads, the catch-up scan
// at start-up and the copier of newly added items. Copies keep their source's times and appear only when complete.
//
// A backup never overwrites: a changed file goes beside its earlier copy under a stamped name. A target that
// already holds the very version of a file (same size and modification time) is left alone, so a change seen
// twice (by a rescan and by its own notice, or by the start-up scan and a watcher) is copied once.

#include "platform/FileCopy.h"
#include "platform/FolderListing.h"
#include "platform/Formatting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <ctime>
#include <functional>
#include <utility>

namespace qk {
struct JOBNODE;
}

namespace qk::ChangedFiles {

using Cancelled = std::function<bool()>;

// The DOS packed date-time of a file time (local time, two-second steps); 0 before 1980 and after 2107. Packed
// values compare as unsigned numbers: dates from 2044 on have the top bit set.
quint32 PackedTime(const timespec& time);
// Also 0 for a time before 1980 or after 2107, which makes every dated file newer.
quint32 PackedThreshold(TDateTime threshold);
// The threshold one step of the packed time (two seconds) earlier, for looks at changes that went unseen: a file
// written in the same two seconds as the threshold was stored must not be missed. A target that holds the same
// version already is left alone by the copy rules, so the margin copies nothing twice.
quint32 PackedThresholdWithMargin(TDateTime threshold);

// "~$name.doc": the owner file that a word processor keeps beside an open document.
bool IsOwnerFile(const QString& fileName);
// A notified name whose first ".tmp" ends it.
bool IsTemporaryName(const QString& name);

// target with "_" and the current time as "yyyy-mm-dd_hh-nn-ss" before the file name's extension (the text from
// its last point; a leading point does not start one), or at its end. "_2", "_3", ... follow the stamp when that
// name is taken as well.
QString StampedName(const QString& target);

// The special-name rule: a path that is, or begins with, the display name of the desktop or of My Documents
// stands for that folder.
QString TranslatePath(const QString& path);

// The run folder that a backup task's changes go into (LatestRunFolder on its resolved destination); empty when
// there is none. A task whose destination is there but holds no run of it is named in the event log once, and
// again only after it had a run folder meanwhile; a destination that is away (an unplugged drive) is not logged.
QString RunFolderForChanges(const JOBNODE& task);

// True when target, or one of its stamped siblings, holds this version of the source.
bool HoldsCopyOf(const QString& source, const QString& target);

// Where a copy failed and why (an errno).
struct Failure {
    QString source;
    QString target;
    int error = 0;
};

// The backup rule for a changed file: copied to target when that is free, left alone when target (or a stamped
// sibling) holds this version, copied beside it under the stamped name otherwise. Missing folders are created.
// 0 or an errno.
int CopyBesideEarlier(const QString& source, const QString& target, const Cancelled& cancelled = {});
// The sync rule: the target is replaced only by a newer source (never an older or the same version), so a copy
// never travels back over the file it was made from. 0 or an errno.
int CopyOverOlder(const QString& source, const QString& target, const Cancelled& cancelled = {});
// A new copy that must not touch anything existing. 0 or an errno.
int CopyAsNew(const QString& source, const QString& target, const Cancelled& cancelled = {});

// Creates folder with its missing parents. 0 or an errno (ENOTDIR when something else has the name).
int MakePath(const QString& folder);

using FileRule = int (*)(const QString& source, const QString& target, const Cancelled& cancelled);
// Copies the folder with everything in it into target (created when missing), each file by rule, each folder with
// its times; symbolic links and special files are passed over, and so is every folder in excluded and what no
// copy takes (SystemFolders::isLeftOut). Stops when cancelled. Returns false when anything failed (listed in
// failures).
bool CopyFolder(const QString& source, const QString& target, FileRule rule, const QStringList& excluded,
                const Cancelled& cancelled, QList<Failure>& failures);

// Under the task list lock: the task's last-incremental and last-sync times := time, both also written to its
// registry key. Nothing when the task is gone or no longer copies in real time. A registry failure shows the
// error box with wording entry 127 and returns false.
bool StoreCopyTimes(TDateTime taskId, TDateTime time);

// The event-log tag of a task's real-time lines: its name; "Sync" for the sync task, whose reserved name never
// reaches the log.
QString LogTag(const QString& taskName);
// One event-log line for a copy that failed.
void LogFailure(const QString& taskName, const Failure& failure);

bool IsBelowOrSame(const QString& path, const QString& folder);
QString FolderOf(const QString& path);
QString NameOf(const QString& path);
// A file name split at the point that starts its extension ("" when none; a leading point belongs to the name).
std::pair<QString, QString> SplitExtension(const QString& fileName);

} // namespace qk::ChangedFiles
