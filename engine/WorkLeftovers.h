#pragma once
// The work items a job makes while it runs (a copy's work file, the archive engine's work folders) are removed by the
// job itself; a job killed with the program leaves them behind. While a job runs, a small note under the program's
// data folder names the computer and the folder in which it makes them, and the job holds a lock on the note for its
// whole life: a note that nobody holds is a dead job's. The next job of the same kind, and the next start of the
// program, move to the trash what dead jobs of this computer left in the folders their notes name and in the places
// known to hold such items, but never in a folder that a running job's note names, whichever program runs it. A dead
// job's items that a running job's folder held back go as soon as a job of this program lets a folder go.
//
// A computer is known by its machine id, which a change of its host name keeps; notes written before the id was
// noted are known by the host name. A note is written whole under a hidden draft name and then renamed: a draft that
// nobody holds and that is older than a few minutes is a killed job's and goes.
//
// Only items of the exact kind and name that a job makes, and owned by the user who runs the program, are taken: a
// regular file named as the copier names its work files, a folder named as the archive engine's work folders. Each item
// moved is named in the event log.

#include <QByteArray>

namespace qk {

enum class WorkKind {
    Copy,    // ".qk-copy-" files of the copier (a restore's files)
    Extract, // ".qk-extract-" folders of an unpacking archive job (restore, decrypt)
    Archive  // ".qk-archive-" folders of a packing archive job (encryption)
};

QByteArray WorkPrefix(WorkKind kind);

// The one test of "a work item of this program", by an item's name and type (st_mode & S_IFMT): a copy's work file,
// an archive job's work folder or a run's work folder, of exactly the shape they are made with. Walks, watchers and
// the copies of real-time copying and sync pass them over, and everything inside them.
bool IsWorkItem(const QByteArray& name, unsigned type);

// Held by a running job: the folder in which it makes its work items now. A job names a folder before it makes an
// item there, and finishes its item in a folder before it names the next one. The note goes when the job ends.
class WorkPlace {
public:
    explicit WorkPlace(WorkKind kind);
    ~WorkPlace();
    WorkPlace(const WorkPlace&) = delete;
    WorkPlace& operator=(const WorkPlace&) = delete;

    // 0, or the errno for which the folder's note could not be written (a full or read-only data folder): the event
    // log then says so, and the job makes no item in that folder, which no clean-up would know to leave alone.
    [[nodiscard]] int setFolder(const QByteArray& folder);

private:
    const WorkKind m_kind;
    int m_fd = -1;     // the open note, locked while the job runs
    QByteArray m_note; // the note's path, empty until a folder is set
    QByteArray m_folder;
};

// Moves the work items of the kind that dead jobs of this host left to the trash: in the folders their notes name,
// and for the unpacking kind in the program's data folder, for copies in the home folder (where copies were once
// made). Returns how many were moved.
int RemoveWorkLeftovers(WorkKind kind);
// All kinds.
void RemoveAllWorkLeftovers();
// All kinds on a worker of its own, at the program's start.
void StartWorkLeftoversRemoval();

} // namespace qk
