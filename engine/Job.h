#pragma once
// The tasks of the program in memory: one JOBNODE per backup task or internal sync task, all of them in one
// doubly linked list, plus the task being edited (EditedJob) and the copy a run works on (RunningJob).
//
// Every walk and edit of the list happens under JobListLock, on whichever thread. Nodes are never freed while the
// program runs: a node that leaves the list stays allocated, so a pointer a worker thread or the run queue still
// holds never dangles (it only goes stale). Workers that read a task's fields take a copy with CopyJobById.
// A save names the node it saves; nothing writes "whatever the cursor shows". Saves take their own lock before
// JobListLock, so never call one while holding JobListLock.

#include "platform/Formatting.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

namespace qk {

// The description a task holds while the user has typed none; windows show entry 122 in its place.
inline const QString DefaultJobDescription = QStringLiteral("(!@#$%DefaultDescription)");

class FileSystemWatcher;

enum JobResult : quint8 { JobNeverRun = 0, JobSucceeded = 1, JobFailed = 2 };
enum JobScheduleType : quint8 { ScheduleNone = 0, ScheduleDaily = 1, ScheduleWeekly = 2, ScheduleMonthly = 3 };
enum JobSortKey { SortByName = 0, SortByResult = 1, SortByCreatedTime = 2, SortByLastBackupTime = 3 };

struct JOBNODE {
    TDateTime Id = 0; // creation time; its FloatToStr text names the registry key and the history folder
    QString Name;
    QString Description;
    qint32 FolderCount = 0;
    qint32 FileCount = 0;
    qint64 TotalSize = 0;
    bool RemoveOld = false;
    bool CreateShortCut = false;
    bool Compress = false;
    bool Encrypt = false;
    bool Incremental = false;
    QString EncryptKey;
    TDateTime CreatedTime = 0;
    TDateTime LastBackupTime = 0;
    TDateTime LastIncrementalTime = 0;
    QString SourceFile; // every entry followed by CR LF
    QString SourceSync;
    QString DestinationFile;
    QString SecondDestination; // never stored
    // Two-way sync runs: the index (from 0) of the last SourceFile entry that came from the left folder, -1 when
    // none did; the entries after it are copied into SecondDestination. Never stored.
    qint32 DualSyncFirstCount = -1;
    quint8 ScheduleType = ScheduleNone;
    TDateTime ScheduleTime = 0;
    qint32 ScheduleDayOfWeek = 0;  // 1 Monday ... 0x40 Sunday
    qint32 ScheduleDayOfMonth = 0; // bit n-1 = day n
    quint8 Result = JobNeverRun;
    FileSystemWatcher* Watcher = nullptr; // not owned; never stored
    JOBNODE* Prev = nullptr;
    JOBNODE* Next = nullptr;
    TDateTime LastSyncTime = 0;
};

// Copies every field but the links, so a list node can be copied into a free-standing record and back.
void CopyJob(JOBNODE& to, const JOBNODE& from);

// The id's FloatToStr text, "." always: the key and folder name of the task.
QString JobIdText(TDateTime id);
// Two ids name the same task when their texts agree.
bool SameJobId(TDateTime a, TDateTime b);

extern JOBNODE* JobListHead; // first node; null when the list is empty. Read under JobListLock.
extern JOBNODE* CurrentJob;  // the cursor that lookups, appends and inserts move. Read under JobListLock.
extern JOBNODE EditedJob;    // the task the wizard or the sync window is editing (main thread)
extern JOBNODE RunningJob;   // the progress window's copy of the task being run
extern std::recursive_mutex JobListLock;
extern std::recursive_mutex JobIdLookupLock;

// Starts a new, empty list; the old nodes stay allocated (see above).
void StartNewJobList();
// Appends a node holding a copy of `fields` at the end of the list and makes it CurrentJob. Returns the node, or
// null (after the allocation error box) when memory ran out.
JOBNODE* AppendJobNode(const JOBNODE& fields = JOBNODE());
// Appends a zeroed node with the given id and makes it CurrentJob; false when memory ran out.
bool InsertJobNode(TDateTime id);
// Removes CurrentJob from the list; the next node (or the previous one, for the last) becomes CurrentJob.
void UnlinkCurrentJob();
// Deletes the task named exactly `name` from the list and from the registry, and stops its watcher. False when no
// task has the name.
bool DeleteJobByName(const QString& name);
// Case-insensitive (user locale); the found node becomes CurrentJob. Null (cursor on the last node) when none.
JOBNODE* FindJobByName(const QString& name);
// The found node becomes CurrentJob; otherwise the cursor is left on the last node.
bool JobExists(TDateTime id);
// Does not move the cursor. The node may leave the list at any time afterwards; prefer CopyJobById off the main
// thread.
JOBNODE* FindJobById(TDateTime id);
// Copies the task with the id into `to` (links excluded); false when no task has it.
bool CopyJobById(TDateTime id, JOBNODE& to);
// A copy of every task, in list order (links cleared).
QList<JOBNODE> JobListSnapshot();

// Store a run's start time and result (1 or 2) in the task with the id and save it. False when no task has the
// id (nothing is then written) or the save failed.
bool SetJobLastBackup(TDateTime id, TDateTime time, quint8 result);
// Copies `record` (all fields but the links, so the node shares its watcher) into the task with the same id when
// copyAll, then saves that task. False when no task has the id or the save failed.
bool UpdateJob(const JOBNODE& record, bool copyAll);
// Copies the folder count, file count and total size of `record` into the task with its id and saves it.
bool UpdateJobCounts(const JOBNODE& record);

// Sorts the list in place (stable; CurrentJob stays) and hands the names of the visible tasks to the task list
// view when one is installed.
void RefreshJobList(int sortKey);
// Whichever of a and b goes first for sortKey; a on a tie and for an unknown key.
const JOBNODE* CompareJobs(const JOBNODE* a, const JOBNODE* b, int sortKey);
// The names of all tasks whose name is not reserved, in list order.
QStringList VisibleJobNames();
// The task list window installs its list filler while it exists and removes it (empty function) when it closes.
using JobListView = std::function<void(const QStringList& names)>;
void SetJobListView(JobListView view);

// Wording 32 for success, 33 for failure, empty for anything else.
QString ResultText(int code);

} // namespace qk
