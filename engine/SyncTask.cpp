#include "engine/SyncTask.h"

#include "core/AppContext.h"
#include "core/SyncNames.h"
#include "engine/FileSystemWatcher.h"
#include "engine/JobStore.h"
#include "engine/SourceList.h"
#include "engine/WatchFolders.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

#include <QDir>
#include <mutex>

namespace qk::SyncTask {

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

// The real path of a folder; a folder that is not there keeps its clean path, so a pair of such is still compared.
// Resolved by its bytes: two folders whose names differ only where they are not UTF-8 are two folders.
QString realPath(const QString& folder) {
    const QString path = QDir::cleanPath(SourceList::resolveSpecialName(folder));
    const QByteArray real = FileTree::realPath(FileName::encode(path));
    return real.isEmpty() ? path : FileName::decode(real);
}

QString listOf(const QStringList& entries) {
    QString list;
    for (const QString& entry : entries)
        list += entry + kLineEnd;
    return list;
}

// Takes the task with the id out of the list again.
void unlist(TDateTime id) {
    std::lock_guard guard(JobListLock);
    if (JobExists(id))
        UnlinkCurrentJob();
}

} // namespace

int PairRefusal(const QString& left, const QString& right) {
    if (left.isEmpty() || right.isEmpty())
        return 311;
    const QString a = realPath(left);
    const QString b = realPath(right);
    if (a == b)
        return 312;
    return SourceList::isAtOrBelow(a, b) || SourceList::isAtOrBelow(b, a) ? 321 : 0;
}

JOBNODE Make(TDateTime id, const QString& left, const QString& right, bool twoWay, const QStringList& leftEntries,
             const QStringList& rightEntries) {
    JOBNODE task;
    task.Id = id;
    task.CreatedTime = id;
    task.Name = twoWay ? kDualSyncNameCondition : kSyncNameCondition;
    task.Description = QStringLiteral("Sync");
    task.SourceFile = listOf(leftEntries);
    if (twoWay) {
        task.DualSyncFirstCount = qint32(leftEntries.size()) - 1;
        task.SourceFile += listOf(rightEntries);
        task.SecondDestination = left;
    }
    task.SourceSync = left;
    task.DestinationFile = right;
    task.Incremental = true;
    task.ScheduleType = ScheduleNone;
    return task;
}

Started Start(JOBNODE& task) {
    Started started;
    RebuildJobList();
    task.Watcher = FileSystemWatcher::create(task.Id);
    for (const QString& folder : SyncWatchFolders(task))
        AddWatchFolders(task, folder);
    started.watching = task.Watcher->StartWatching();
    const bool listed = JobExists(task.Id) || InsertJobNode(task.Id);
    if (!listed || !UpdateJob(task, true)) {
        // Nothing of the new pair stays: the stored tasks (the pair before it still real-time) are as they were.
        if (listed)
            unlist(task.Id);
        task.Watcher->StopWatching();
        appContext().SyncRunActive = false;
        started.watching = false;
        return started;
    }
    StopAll(task.Id);
    // The run-only fields are not stored: the node the run queue takes gets them back. A later rebuild leaves this
    // node allocated as it is, so a queued run still finds them.
    std::lock_guard guard(JobListLock);
    started.node = FindJobById(task.Id);
    if (started.node) {
        started.node->SecondDestination = task.SecondDestination;
        started.node->DualSyncFirstCount = task.DualSyncFirstCount;
    }
    return started;
}

bool StopAll(TDateTime keep) {
    RebuildJobList();
    bool saved = true;
    for (const JOBNODE& job : JobListSnapshot()) {
        if (!IsSyncConditionName(job.Name) || (keep != 0 && SameJobId(job.Id, keep)))
            continue;
        // A stopped pair's threads would only idle until the program ends, holding inotify instances meanwhile.
        if (job.Watcher)
            job.Watcher->StopWatching();
        JOBNODE stopped = job;
        stopped.Incremental = false;
        saved = UpdateJob(stopped, true) && saved;
    }
    return saved;
}

} // namespace qk::SyncTask
