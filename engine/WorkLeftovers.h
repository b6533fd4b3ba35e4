#pragma once
// The work items a job makes while it runs (a copy's work file, the archive engine's work folders) are removed by the
// job itself; a job killed with the program leaves them behind. While a job runs, a small note under the program's
// data folder says in which folder it makes them. The next job of the same kind, and the next start of the program,
// move to the trash what a killed job left in the folders its notes name and in the places known to hold such items.
//
// Only items that were last changed before the program started are taken: whatever a running job of this program is
// writing was changed since, and there is never a second copy of the program running.

#include <QByteArray>
#include <QString>
#include <ctime>

namespace qk {

enum class WorkKind {
    Copy,    // ".qk-copy-" files of the copier (a restore's files)
    Extract, // ".qk-extract-" folders of an unpacking archive job (restore, decrypt)
    Archive  // ".qk-archive-" folders of a packing archive job (encryption)
};

QByteArray WorkPrefix(WorkKind kind);

// Held by a running job: the folder in which it makes its work items now. The note is written only when the folder
// changes, and removed when the job ends.
class WorkPlace {
public:
    explicit WorkPlace(WorkKind kind);
    ~WorkPlace();
    WorkPlace(const WorkPlace&) = delete;
    WorkPlace& operator=(const WorkPlace&) = delete;

    void setFolder(const QByteArray& folder);

private:
    const WorkKind m_kind;
    QByteArray m_note; // the note's path, empty until a folder is set
    QByteArray m_folder;
};

// Moves the work items of the kind that killed jobs left to the trash: in the folders their notes name, and for
// the unpacking kind in the program's data folder, for copies in the home folder (where copies were once made).
// Items changed at or after `since` stay; it defaults to the program's start. Returns how many were moved.
int RemoveWorkLeftovers(WorkKind kind, const struct timespec* since = nullptr);
// All kinds.
void RemoveAllWorkLeftovers();
// All kinds on a worker of its own, at the program's start.
void StartWorkLeftoversRemoval();

} // namespace qk
