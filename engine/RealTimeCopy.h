#pragma once
// The copy rules of real-time copying, for one listen thread and one batch of changes: backup tasks copy changed
// files into the folder of their latest run (at the item's own path below it), the sync task copies them into the
// other folder of its pair.
//
// A rescan looks at one folder (not below it) and copies what changed since the task's threshold, plus the items
// the batch names as written; a single-item copy copies one named item. A task's own run folders, system folders
// and the trash are never looked into. Copies that fail are collected, not thrown away: the listen thread logs them,
// tries them again and holds the task's times back meanwhile.

#include "engine/ChangedFiles.h"
#include "engine/Job.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qk {

class RealTimeCopy {
public:
    // watchPath: the watched folder; watchedFileName: set in single-file mode, where nothing but that file of the
    // folder is ever copied.
    RealTimeCopy(const JOBNODE& task, const QString& watchPath, const QString& watchedFileName,
                 ChangedFiles::Cancelled cancelled);

    bool IsSyncTask() const { return m_sync; }
    // The destination is there: for a backup task, a run folder (the newest one left, whatever a failed or
    // cancelled later run stored as the last backup); for a sync task, both folders.
    bool TargetReady() const;
    // The folder that holds the task's own copies, when it lies where a watch or a walk could reach it.
    static QString OwnCopiesFolder(const JOBNODE& task, const QString& watchPath);

    // Threshold: the task's last-sync time; with margin one step of the packed time earlier, for rescans after
    // changes went unseen (where a change in the same two seconds as the threshold must not be missed).
    quint32 Threshold(bool margin = false) const;

    // One folder: each entry newer than threshold, and each file named in changed, is copied; a subfolder is
    // copied whole when its copy is missing (backup), or when it is newer and its copy missing (sync).
    void RescanForBackup(const QString& folder, const QSet<QString>& changed, quint32 threshold);
    void RescanForSync(const QString& folder, const QSet<QString>& changed, quint32 threshold);
    void Rescan(const QString& folder, const QSet<QString>& changed, quint32 threshold);
    // A folder and everything below it, after its changes went unseen.
    void RescanTree(const QString& folder, quint32 threshold);

    // The changed item name (relative to the watched folder) itself.
    void CopyFileForBackup(const QString& name);
    void CopyFileForSync(const QString& name);
    void CopyFile(const QString& name);
    // True unless the copy of a file failed.
    bool CopyToBackupTarget(const QString& full);
    bool CopyToSyncTarget(const QString& full);
    // Copies one item to its target; false when the copy failed.
    bool copyToTarget(const QString& full, const QString& target);
    void CopyFolderLocked(const QString& source, const QString& target);
    static int RootPrefixLength(const QString& root);

    const QList<ChangedFiles::Failure>& Failures() const { return m_failures; }

private:
    QString backupTarget(const QString& path) const;
    QString syncTarget(const QString& path) const;
    void copyFileTo(const QString& source, const QString& target);
    bool wanted(const FolderEntry& entry, const QString& folder) const;
    bool cancelled() const { return m_cancelled && m_cancelled(); }

    JOBNODE m_task;
    QString m_watchPath;
    QString m_watchedFileName;
    ChangedFiles::Cancelled m_cancelled;
    bool m_sync = false;
    QSet<QString> m_sources; // backup: the expanded source list
    QString m_runFolder;     // backup: the latest run's folder
    QString m_syncRoot;      // sync: the folder of the pair being watched
    QString m_syncOther;     // and the one copied into
    QStringList m_excluded;
    QSet<QString> m_copiedWhole; // folders copied whole in this batch
    QList<ChangedFiles::Failure> m_failures;
};

} // namespace qk
