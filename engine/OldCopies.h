#pragma once
// The removal of a task's older copies after a successful run of a task that keeps only its latest run: each old
// entry of the task's folder goes to the trash, and a run's history record goes with its folder. A run folder the
// trash cannot take stays on the drive and keeps its record, so it can still be restored; the failure is logged
// with the system's reason.

#include <QString>
#include <QStringList>

namespace qk {

struct JOBNODE;

// oldCopies: the entries of taskFolder (<destination>/<task name>) as they were before the new run folder was
// made; the new run's record is written afterwards. Returns the number of entries that stayed.
int RemoveOldCopies(const JOBNODE& task, const QString& taskFolder, const QStringList& oldCopies);

} // namespace qk
