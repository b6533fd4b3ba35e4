#pragma once
// The one real-time sync task: a folder pair, one way (left to right) or both ways, kept as a task with a reserved
// name under "Sync". Starting a new pair stores it, watches it and stops the pair before it; stopping leaves no
// stored pair real-time. At most one stored sync task, the newest, copies in real time.

#include "engine/Job.h"

#include <QString>
#include <QStringList>

namespace qk::SyncTask {

// The wording entry that refuses the pair, 0 when it can be synced: 311 when a side has no folder, 312 when both
// name one folder, 321 when one lies inside the other (compared by their real paths, links resolved).
int PairRefusal(const QString& left, const QString& right);

// The new task's record: a reserved name for the direction, "Sync" as description, the sources (the left list, then
// for a two-way task the right list, each entry followed by CR LF), the two folders, real-time on, no schedule.
// A two-way task also carries its run-only fields: the left folder as second destination, and the index of the
// last left entry (-1 when the left list is empty).
JOBNODE Make(TDateTime id, const QString& left, const QString& right, bool twoWay, const QStringList& leftEntries,
             const QStringList& rightEntries);

struct Started {
    JOBNODE* node = nullptr; // the task in the list; null when it could not be added or saved
    bool watching = false;   // its watcher runs (false: wording 199 is the caller's to show)
};

// Rebuilds the task list (the watchers of the tasks stay theirs), gives `task` its watcher, adds it to the list and
// saves it; only once it is stored, every other sync task is stored with real-time off and its watcher stopped.
// When the task cannot be added or saved, its watcher is stopped, every stored task stays as it was and the sync
// run flag is cleared.
Started Start(JOBNODE& task);

// Rebuilds the task list and stores every sync task but `keep` with real-time off, stopping its watcher. False when a
// save failed.
bool StopAll(TDateTime keep = 0);

} // namespace qk::SyncTask
