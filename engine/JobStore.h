#pragma once
// The tasks in the registry: one key per task under HKEY_CURRENT_USER\Software\<AppName>\Backup or \Sync, named
// by the task's id text, holding 25 values.
//
// Whether a task lives under "Backup" or "Sync" follows the task itself: a task with a reserved sync name is a
// sync task. Every failure ends in the program's error box; none stops a load.

#include "engine/Job.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace qk {

QString BackupKeyPath(); // Software\<AppName>\Backup
QString SyncKeyPath();   // Software\<AppName>\Sync
// The key of one task, chosen by its name.
QString JobKeyPath(const JOBNODE& job);

// Rebuilds the task list from both keys, starts the watchers of stored real-time tasks and sorts the list by
// name. Called once at start-up.
void LoadJobList();

// Rebuilds the task list from both keys (first "Backup", then "Sync", each in key order) as the windows do: no
// watcher is started, and each task keeps the watcher its node had (matched by id), so real-time copying goes on.
void RebuildJobList();
// The folders a real-time sync task watches: its left folder, and its right folder when it syncs both ways.
QStringList SyncWatchFolders(const JOBNODE& task);

// Read one stored task into `job`. False only when the key cannot be opened; missing values leave their field
// zero (three of them get defaults that are written back).
bool ReadBackupJob(const QString& keyName, JOBNODE& job);
bool ReadSyncJob(const QString& keyName, JOBNODE& job);

// Writes the 25 values of `job` under its key, creating the key. False on failure (after the error box).
bool SaveCurrentJob(const JOBNODE& job);
// Saves the record that `take` fills, with task saves serialised: `take` runs under the save lock, so a change made
// to a list node and the write of its copy cannot be overtaken by another thread's save. `take` returns false
// when there is nothing to save. Error boxes come after every lock is released.
bool SaveJobSnapshot(const std::function<bool(JOBNODE& snapshot)>& take);

} // namespace qk
