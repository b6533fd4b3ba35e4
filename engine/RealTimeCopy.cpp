/*
 * Carries changes from one watched folder into its copy. The constructor decides once, from the
 * task's name, between sync and backup mode and fixes the folders; every later call maps a source
 * path to its target through them. Named items go through copyToTarget, while rescans compare the
 * entries of a folder with a time threshold. Both share the set of folders already copied whole
 * and the list of failures, which grow for as long as the object lives.
 */
#include "engine/RealTimeCopy.h"

#include "engine/HistoryRecord.h"
#include "core/SyncNames.h"
#include "engine/SystemFolders.h"
#include "engine/WatchFolders.h"
#include "engine/WorkLeftovers.h"
#include "platform/FileName.h"

#include <cerrno>
#include <sys/stat.h>

namespace qk {

namespace {

using namespace ChangedFiles;

// Paths are compared as text below, so "/data//" must become "/data"; the size check keeps "/"
// from becoming empty.
QString withoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

bool isFolder(const QString& path) {
    const auto entry = FolderListing::entry(path);
    return entry && entry->kind == FolderEntry::Folder;
}

} // namespace

RealTimeCopy::RealTimeCopy(const JOBNODE& task, const QString& watchPath, const QString& watchedFileName,
                           Cancelled cancelled)
    : m_watchPath(withoutTrailingSlash(watchPath)), m_watchedFileName(watchedFileName),
      m_cancelled(std::move(cancelled)), m_sync(IsSyncConditionName(task.Name)) {
    CopyJob(m_task, task);
    if (m_sync) {
        const QString source = withoutTrailingSlash(TranslatePath(task.SourceSync));
        const QString destination = withoutTrailingSlash(TranslatePath(task.DestinationFile));
        // This one comparison sets the direction of the pair: any watched path other than the
        // destination counts as the source side.
        const bool watchingDestination = m_watchPath == destination;
        m_syncRoot = watchingDestination ? destination : source;
        m_syncOther = watchingDestination ? source : destination;
    } else {
        for (const QString& source : ExpandSourceList(task.SourceFile))
            m_sources.insert(withoutTrailingSlash(source));
        // Looked up once, so this object keeps copying into the same run folder even if a newer
        // run is made meanwhile.
        m_runFolder = RunFolderForChanges(task);
    }
    // Without this, copies written inside the watched folder would be taken for new changes and
    // copied again. With /home/u watched, destination /home/u/bk and a backup task T, /home/u/bk/T
    // is left out.
    const QString own = OwnCopiesFolder(task, m_watchPath);
    if (!own.isEmpty())
        m_excluded.append(own);
}

QString RealTimeCopy::OwnCopiesFolder(const JOBNODE& task, const QString& watchPath) {
    QString folder;
    if (IsSyncConditionName(task.Name)) {
        // The other folder of a pair nested in the watched one.
        const QString source = withoutTrailingSlash(TranslatePath(task.SourceSync));
        const QString destination = withoutTrailingSlash(TranslatePath(task.DestinationFile));
        folder = withoutTrailingSlash(watchPath) == destination ? source : destination;
    } else if (!task.DestinationFile.isEmpty()) {
        folder = withoutTrailingSlash(TranslatePath(task.DestinationFile)) + QLatin1Char('/') + task.Name;
    }
    // A folder outside the watched one cannot be met by a walk from there, so it yields an empty
    // string and nothing is excluded.
    return IsBelowOrSame(folder, withoutTrailingSlash(watchPath)) ? folder : QString();
}

bool RealTimeCopy::TargetReady() const {
    if (m_sync)
        return !m_syncRoot.isEmpty() && isFolder(m_syncRoot) && isFolder(m_syncOther);
    // A missing run folder means a removed drive as often as a deleted run: nothing is made up in its place.
    return !m_runFolder.isEmpty() && isFolder(m_runFolder);
}

quint32 RealTimeCopy::Threshold(bool margin) const {
    return margin ? PackedThresholdWithMargin(m_task.LastSyncTime) : PackedThreshold(m_task.LastSyncTime);
}

// The extra one covers the slash after the root: for "/a/b" the result is 5, and "/a/b/c/d.txt"
// from position 5 is "c/d.txt".
int RealTimeCopy::RootPrefixLength(const QString& root) {
    return int(root.size()) + 1;
}

QString RealTimeCopy::backupTarget(const QString& path) const {
    return PlainRunItemPath(m_runFolder, path);
}

QString RealTimeCopy::syncTarget(const QString& path) const {
    // The root has no remainder to append; the general case below would leave a slash at the end.
    // Other paths must lie below m_syncRoot, which is not checked here.
    if (path == m_syncRoot)
        return m_syncOther;
    return m_syncOther + QLatin1Char('/') + path.mid(RootPrefixLength(m_syncRoot));
}

bool RealTimeCopy::wanted(const FolderEntry& entry, const QString& folder) const {
    if (entry.kind == FolderEntry::Other ||
        IsWorkItem(FileName::encode(entry.name), entry.kind == FolderEntry::Folder ? S_IFDIR : S_IFREG))
        return false;
    const QString path = folder + QLatin1Char('/') + entry.name;
    if (SystemFolders::isLeftOut(path))
        return false;
    // In single-file mode a file of the same name in a subfolder does not count, hence the test of
    // the folder as well.
    if (!m_watchedFileName.isEmpty())
        return entry.name == m_watchedFileName && folder == m_watchPath;
    return std::none_of(m_excluded.cbegin(), m_excluded.cend(),
                        [&](const QString& own) { return IsBelowOrSame(path, own); });
}

void RealTimeCopy::copyFileTo(const QString& source, const QString& target) {
    const int error =
        m_sync ? CopyOverOlder(source, target, m_cancelled) : CopyBesideEarlier(source, target, m_cancelled);
    // A cancelled copy is not a failure and must not enter the list that is tried again.
    if (error && error != ECANCELED)
        m_failures.append({source, target, error});
}

void RealTimeCopy::RescanForBackup(const QString& folder, const QSet<QString>& changed, quint32 threshold) {
    for (const FolderEntry& entry : FolderListing::entries(folder)) {
        if (cancelled())
            return;
        if (!wanted(entry, folder))
            continue;
        const QString path = folder + QLatin1Char('/') + entry.name;
        const QString target = backupTarget(path);
        if (entry.kind == FolderEntry::Folder) {
            // The folder's time plays no part here: a missing copy is made whole even for an old
            // folder. An existing one is left alone, because this rescan does not go below its
            // folder.
            if (!FolderListing::entry(target))
                CopyFolderLocked(path, target);
            continue;
        }
        if (IsOwnerFile(entry.name))
            continue;
        // A name from the batch is copied whatever its time, which catches a file that arrives
        // with an old date. A temporary name loses that privilege but is still copied when newer
        // than the threshold.
        const bool written = changed.contains(entry.name) && !IsTemporaryName(entry.name);
        // The comparison is strict: a file changed in the same two-second step as the threshold
        // compares equal and is passed over, unless the batch names it or the threshold was taken
        // with margin.
        if (written || PackedTime(entry.modified) > threshold)
            copyFileTo(path, target);
    }
}

void RealTimeCopy::RescanForSync(const QString& folder, const QSet<QString>& changed, quint32 threshold) {
    for (const FolderEntry& entry : FolderListing::entries(folder)) {
        if (cancelled())
            return;
        if (!wanted(entry, folder))
            continue;
        const QString path = folder + QLatin1Char('/') + entry.name;
        const QString target = syncTarget(path);
        const bool newer = PackedTime(entry.modified) > threshold;
        if (entry.kind == FolderEntry::Folder) {
            // Unlike in a backup, a folder missing on the other side is copied only when it is
            // itself newer; an older one is not brought back.
            if (newer && !FolderListing::entry(target))
                CopyFolderLocked(path, target);
            continue;
        }
        if (IsOwnerFile(entry.name))
            continue;
        const bool written = changed.contains(entry.name) && !IsTemporaryName(entry.name);
        if (written || newer)
            copyFileTo(path, target);
    }
}

void RealTimeCopy::Rescan(const QString& folder, const QSet<QString>& changed, quint32 threshold) {
    if (m_sync)
        RescanForSync(folder, changed, threshold);
    else
        RescanForBackup(folder, changed, threshold);
}

void RealTimeCopy::RescanTree(const QString& folder, quint32 threshold) {
    if (!m_watchedFileName.isEmpty()) {
        Rescan(m_watchPath, {}, threshold);
        return;
    }
    const QString target = m_sync ? syncTarget(folder) : backupTarget(folder);
    // With no copy at all there are no times to compare, so the whole folder is copied at once.
    if (!FolderListing::entry(target)) {
        CopyFolderLocked(folder, target);
        return;
    }
    QStringList pending{folder};
    while (!pending.isEmpty() && !cancelled()) {
        const QString current = pending.takeLast();
        Rescan(current, {}, threshold);
        // Listed after the rescan, so that subfolders it has just copied whole are already in
        // m_copiedWhole and are not walked again. Subfolders with an old time are still entered,
        // since editing a file in place does not change the time of its folder.
        for (const FolderEntry& entry : FolderListing::entries(current)) {
            const QString path = current + QLatin1Char('/') + entry.name;
            if (entry.kind == FolderEntry::Folder && wanted(entry, current) && !m_copiedWhole.contains(path))
                pending.append(path);
        }
    }
}

void RealTimeCopy::CopyFileForBackup(const QString& name) {
    if (IsTemporaryName(name))
        return;
    const QString full = m_watchPath + QLatin1Char('/') + name;
    // Only an item that is itself a source, or lies in a watched source folder, has a place in the run.
    if (!m_sources.contains(full) && !m_sources.contains(m_watchPath))
        return;
    CopyToBackupTarget(full);
}

void RealTimeCopy::CopyFileForSync(const QString& name) {
    if (IsTemporaryName(name))
        return;
    // No source list is consulted: everything in the watched folder of a pair belongs to the pair.
    CopyToSyncTarget(m_watchPath + QLatin1Char('/') + name);
}

void RealTimeCopy::CopyFile(const QString& name) {
    if (m_sync)
        CopyFileForSync(name);
    else
        CopyFileForBackup(name);
}

bool RealTimeCopy::CopyToBackupTarget(const QString& full) { return copyToTarget(full, backupTarget(full)); }

bool RealTimeCopy::CopyToSyncTarget(const QString& full) { return copyToTarget(full, syncTarget(full)); }

bool RealTimeCopy::copyToTarget(const QString& full, const QString& target) {
    const auto entry = FolderListing::entry(full);
    // An item that has vanished or is not wanted counts as success, so the caller has nothing to
    // try again.
    if (!entry || IsOwnerFile(NameOf(full)) || !wanted(FolderEntry{NameOf(full), entry->kind}, FolderOf(full)))
        return true;
    if (entry->kind == FolderEntry::Folder) {
        // Several changes in a batch can name the same new folder; only the first copies it.
        // Failures inside it go to the failure list, and the result stays true.
        if (!m_copiedWhole.contains(full))
            CopyFolderLocked(full, target);
        return true;
    }
    // A backup file that has a copy already is the rescan's to place beside it.
    if (!m_sync && FolderListing::entry(target))
        return true;
    // copyFileTo returns nothing, so a longer failure list is the sign that this copy failed; a
    // cancelled copy leaves it unchanged and gives true.
    const qsizetype failed = m_failures.size();
    copyFileTo(full, target);
    return m_failures.size() == failed;
}

void RealTimeCopy::CopyFolderLocked(const QString& source, const QString& target) {
    // Noted before the copy starts, so a folder whose copy failed in part or was cancelled is not
    // copied whole again by later checks of this set; what failed is in m_failures.
    m_copiedWhole.insert(source);
    CopyFolder(source, target, m_sync ? &CopyOverOlder : &CopyBesideEarlier, m_excluded, m_cancelled, m_failures);
}

} // namespace qk
