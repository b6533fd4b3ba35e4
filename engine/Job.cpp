/*
 * Keeps the tasks in a doubly linked list, with CurrentJob as a cursor shared by the whole
 * program. The first node's Prev and the last node's Next point to the node itself, so walks go
 * through nextOf, which turns that into null. Nodes belong to a pool and are not freed when they
 * leave the list. Changes are made under JobListLock, and a changed task goes to SaveJobSnapshot
 * as a detached copy. Message boxes, the watcher and the view are dealt with after this file's own
 * hold on the list lock has ended.
 */
#include "engine/Job.h"

#include "core/Wording.h"
#include "engine/FileSystemWatcher.h"
#include "engine/JobStore.h"
#include "core/SyncNames.h"
#include "platform/Dialogs.h"
#include "platform/Registry.h"

#include <QLocale>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace qk {

// Both are guarded by JobListLock. Several searches move CurrentJob as a side effect, so code that
// relies on it across calls has to hold the lock throughout.
JOBNODE* JobListHead = nullptr;
JOBNODE* CurrentJob = nullptr;
JOBNODE EditedJob;
JOBNODE RunningJob;
std::recursive_mutex JobListLock;
std::recursive_mutex JobIdLookupLock;

namespace {

using ListGuard = std::lock_guard<std::recursive_mutex>;

// Has a lock of its own, so setting the view does not wait for the list.
JobListView g_view;
std::mutex g_viewLock;

// Owner of every node ever made; see the header for why nodes outlive the list.
std::vector<std::unique_ptr<JOBNODE>>& nodePool() {
    // The vector may move its pointers as it grows, but the nodes stay where they are. It has no
    // lock of its own: newNode is called with JobListLock held.
    static std::vector<std::unique_ptr<JOBNODE>> pool;
    return pool;
}

JOBNODE* newNode() {
    try {
        nodePool().push_back(std::make_unique<JOBNODE>());
        return nodePool().back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

JOBNODE* nextOf(const JOBNODE* node) {
    return node->Next == node ? nullptr : node->Next;
}

JOBNODE* lastNode() {
    JOBNODE* node = JobListHead;
    while (node && nextOf(node))
        node = nextOf(node);
    return node;
}

// The first node A gets Prev and Next pointing to A. Adding B then sets A.Next to B, B.Prev to A
// and B.Next to B.
void linkAtEnd(JOBNODE* node) {
    JOBNODE* last = lastNode();
    node->Next = node;
    if (!last) {
        node->Prev = node;
        JobListHead = node;
    } else {
        last->Next = node;
        node->Prev = last;
    }
}

// The node must be in the list. Whichever neighbour becomes an end has to point to itself: in A,
// B, C, removing C sets B.Next to B, and removing A sets B.Prev to B. The removed node's links
// become null, so read its neighbours before calling this.
void unlink(JOBNODE* node) {
    const bool first = node->Prev == node;
    const bool last = node->Next == node;
    if (first && last) {
        JobListHead = nullptr;
    } else if (first) {
        JobListHead = node->Next;
        JobListHead->Prev = JobListHead;
    } else if (last) {
        node->Prev->Next = node->Prev;
    } else {
        node->Prev->Next = node->Next;
        node->Next->Prev = node->Prev;
    }
    node->Prev = nullptr;
    node->Next = nullptr;
}

template <typename Pred> JOBNODE* firstWhere(Pred pred) {
    for (JOBNODE* node = JobListHead; node; node = nextOf(node)) {
        if (pred(*node))
            return node;
    }
    return nullptr;
}

// Ids are compared as text, so two doubles that FloatToStr writes alike count as one task. The
// caller holds JobListLock.
JOBNODE* findById(TDateTime id) {
    const QString text = JobIdText(id);
    return firstWhere([&](const JOBNODE& job) { return JobIdText(job.Id) == text; });
}

// CurrentJob when it already has the id, else the first node with it; the cursor moves only on a match.
JOBNODE* selectById(TDateTime id) {
    if (CurrentJob && SameJobId(CurrentJob->Id, id))
        return CurrentJob;
    JOBNODE* node = findById(id);
    if (node)
        CurrentJob = node;
    return node;
}

// The copy does not take over the node's place in the list, so it can be used after the lock is
// released.
JOBNODE detached(const JOBNODE& node) {
    JOBNODE copy;
    CopyJob(copy, node);
    return copy;
}

// Changes the task with the record's id and saves it, both under the save lock.
bool changeAndSave(TDateTime id, const std::function<void(JOBNODE&)>& change) {
    // The list lock is held only within this callback, for the change and the copy. An id that no
    // node has gives false and changes nothing.
    return SaveJobSnapshot([&](JOBNODE& snapshot) {
        ListGuard guard(JobListLock);
        JOBNODE* node = selectById(id);
        if (!node)
            return false;
        change(*node);
        snapshot = detached(*node);
        return true;
    });
}

QString upperName(const QString& name) {
    return QLocale().toUpper(name);
}

// Compares plain UTF-16 values, not the locale's collation; a is greater when b sorts before it.
bool codeUnitsGreater(const QString& a, const QString& b) {
    return std::lexicographical_compare(b.cbegin(), b.cend(), a.cbegin(), a.cend(),
                                        [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
}

QStringList visibleNamesLocked() {
    QStringList names;
    for (JOBNODE* node = JobListHead; node; node = nextOf(node)) {
        if (!IsSyncConditionName(node->Name))
            names.append(node->Name);
    }
    return names;
}

void sortLocked(int sortKey) {
    std::vector<JOBNODE*> nodes;
    for (JOBNODE* node = JobListHead; node; node = nextOf(node))
        nodes.push_back(node);
    if (nodes.size() < 2)
        return;
    // Stable, ties keep the earlier node: the same order as picking the first best node again and again.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [&](const JOBNODE* x, const JOBNODE* y) { return CompareJobs(y, x, sortKey) == x && x != y; });
    // The loop sets Prev only from the second node on, so the head's link to itself is set here
    // and the tail's after the loop. Nodes are relinked, not moved, so CurrentJob stays on its
    // task.
    JobListHead = nodes.front();
    JobListHead->Prev = JobListHead;
    for (size_t i = 0; i + 1 < nodes.size(); ++i) {
        nodes[i]->Next = nodes[i + 1];
        nodes[i + 1]->Prev = nodes[i];
    }
    nodes.back()->Next = nodes.back();
}

} // namespace

void CopyJob(JOBNODE& to, const JOBNODE& from) {
    if (&to == &from)
        return;
    // The links belong to the node's place in the list and not to the task, so they survive the
    // assignment; copying them would tie the target to the source's neighbours.
    JOBNODE* const prev = to.Prev;
    JOBNODE* const next = to.Next;
    to = from;
    to.Prev = prev;
    to.Next = next;
}

QString JobIdText(TDateTime id) {
    return FloatToStr(id);
}

bool SameJobId(TDateTime a, TDateTime b) {
    return JobIdText(a) == JobIdText(b);
}

// Only forgets the list. The old nodes stay in the pool, so pointers to them remain valid.
void StartNewJobList() {
    ListGuard guard(JobListLock);
    JobListHead = nullptr;
    CurrentJob = nullptr;
}

JOBNODE* AppendJobNode(const JOBNODE& fields) {
    JOBNODE* node = nullptr;
    {
        ListGuard guard(JobListLock);
        node = newNode();
        if (node) {
            CopyJob(*node, fields);
            linkAtEnd(node);
            CurrentJob = node;
        }
    }
    // Shown after the lock is released, so that an open box does not keep other threads from the
    // list.
    if (!node)
        Dialogs::errorBox(nullptr, Wording[130]);
    return node;
}

// Does not check whether the id is already in the list; JobExists can tell beforehand.
bool InsertJobNode(TDateTime id) {
    JOBNODE fields;
    fields.Id = id;
    return AppendJobNode(fields) != nullptr;
}

void UnlinkCurrentJob() {
    ListGuard guard(JobListLock);
    JOBNODE* node = CurrentJob;
    if (!JobListHead || !node)
        return;
    // Chosen before unlink clears the links. In A, B, C with B current the cursor goes to C,
    // whereas DeleteJobByName moves it to A.
    JOBNODE* const after = node->Next != node ? node->Next : (node->Prev != node ? node->Prev : nullptr);
    unlink(node);
    CurrentJob = after;
}

bool DeleteJobByName(const QString& name) {
    JOBNODE removed;
    {
        ListGuard guard(JobListLock);
        if (!JobListHead)
            return false;
        // The current task is preferred when its name matches, which decides between tasks of
        // equal name. Case counts here, unlike in FindJobByName.
        if (!CurrentJob || CurrentJob->Name != name) {
            JOBNODE* match = firstWhere([&](const JOBNODE& job) { return job.Name == name; });
            if (!match)
                return false;
            CurrentJob = match;
        }
        JOBNODE* node = CurrentJob;
        const bool first = node->Prev == node;
        JOBNODE* const after = first ? nextOf(node) : node->Prev;
        unlink(node);
        CurrentJob = after;
        removed = detached(*node);
    }
    // The registry and the watcher are dealt with outside the list lock: a box or a stopping listen thread
    // must never wait on a thread that waits for the list.
    bool deleted = false;
    try {
        Registry registry;
        deleted = registry.deleteKey(JobKeyPath(removed));
    } catch (const RegistryError&) {
        deleted = false;
    }
    if (!deleted)
        Dialogs::errorBox(nullptr, Wording[131] + QStringLiteral("\r\n- ") + name);
    if (removed.Watcher)
        removed.Watcher->StopWatching();
    // True means that the task has left the list, even when its registry key could not be deleted
    // and the box was shown.
    return true;
}

JOBNODE* FindJobByName(const QString& name) {
    ListGuard guard(JobListLock);
    if (!JobListHead)
        return nullptr;
    const QString wanted = upperName(name);
    for (JOBNODE* node = JobListHead; node; node = nextOf(node)) {
        // The cursor moves along with the search, so a name that is not found leaves it on the
        // last task.
        CurrentJob = node;
        if (upperName(node->Name) == wanted)
            return node;
    }
    return nullptr;
}

bool JobExists(TDateTime id) {
    ListGuard guard(JobListLock);
    const QString text = JobIdText(id);
    for (JOBNODE* node = JobListHead; node; node = nextOf(node)) {
        // Moves the cursor like FindJobByName; use FindJobById or CopyJobById for a look that
        // leaves it alone.
        CurrentJob = node;
        if (JobIdText(node->Id) == text)
            return true;
    }
    return false;
}

JOBNODE* FindJobById(TDateTime id) {
    // Code that needs both locks has to take them in this order, or two threads could wait for
    // each other.
    ListGuard list(JobListLock);
    ListGuard lookup(JobIdLookupLock);
    return findById(id);
}

// The copy is made under the lock, so its fields belong together; fields read through
// FindJobById's pointer after the lock is gone may change meanwhile.
bool CopyJobById(TDateTime id, JOBNODE& to) {
    ListGuard guard(JobListLock);
    const JOBNODE* node = findById(id);
    if (node)
        CopyJob(to, *node);
    return node != nullptr;
}

QList<JOBNODE> JobListSnapshot() {
    ListGuard guard(JobListLock);
    QList<JOBNODE> jobs;
    for (JOBNODE* node = JobListHead; node; node = nextOf(node))
        jobs.append(detached(*node));
    return jobs;
}

// All three times get the same value, so a full run also resets the start for incremental and sync
// work.
bool SetJobLastBackup(TDateTime id, TDateTime time, quint8 result) {
    return changeAndSave(id, [&](JOBNODE& job) {
        job.LastBackupTime = time;
        job.LastIncrementalTime = job.LastBackupTime;
        job.LastSyncTime = job.LastIncrementalTime;
        job.Result = result;
    });
}

// Without copyAll the listed task is saved as it stands and only the record's id is used.
bool UpdateJob(const JOBNODE& record, bool copyAll) {
    // The record may be a list node that the change below overwrites: work from a copy.
    const JOBNODE source = detached(record);
    return changeAndSave(source.Id, [&](JOBNODE& job) {
        if (copyAll)
            CopyJob(job, source);
    });
}

// Touches just the three counts, so other fields changed since the record was taken are kept.
bool UpdateJobCounts(const JOBNODE& record) {
    const qint32 folders = record.FolderCount;
    const qint32 files = record.FileCount;
    const qint64 size = record.TotalSize;
    return changeAndSave(record.Id, [&](JOBNODE& job) {
        job.FolderCount = folders;
        job.FileCount = files;
        job.TotalSize = size;
    });
}

void RefreshJobList(int sortKey) {
    QStringList names;
    {
        ListGuard guard(JobListLock);
        sortLocked(sortKey);
        names = visibleNamesLocked();
    }
    // The view is copied and then called with neither lock held by this function, so it may itself
    // use the list or set another view.
    JobListView view;
    {
        std::lock_guard guard(g_viewLock);
        view = g_view;
    }
    if (view)
        view(names);
}

// Names go upwards and the other keys downwards: with a "Gamma" and b "beta", GAMMA is greater
// than BETA, so b is returned. A tie or an unknown key returns a, which leaves the order as it is
// in sortLocked.
const JOBNODE* CompareJobs(const JOBNODE* a, const JOBNODE* b, int sortKey) {
    bool bFirst = false;
    switch (sortKey) {
    case SortByName:
        bFirst = codeUnitsGreater(upperName(a->Name), upperName(b->Name));
        break;
    case SortByResult:
        bFirst = a->Result < b->Result;
        break;
    case SortByCreatedTime:
        bFirst = a->CreatedTime < b->CreatedTime;
        break;
    case SortByLastBackupTime:
        bFirst = a->LastBackupTime < b->LastBackupTime;
        break;
    default:
        break;
    }
    return bFirst ? b : a;
}

QStringList VisibleJobNames() {
    ListGuard guard(JobListLock);
    return visibleNamesLocked();
}

void SetJobListView(JobListView view) {
    std::lock_guard guard(g_viewLock);
    g_view = std::move(view);
}

QString ResultText(int code) {
    ListGuard guard(JobListLock);
    switch (code) {
    case JobSucceeded:
        return Wording[32];
    case JobFailed:
        return Wording[33];
    // Any other code gives an empty text rather than an error.
    default:
        return {};
    }
}

} // namespace qk
