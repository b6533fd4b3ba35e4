#pragma once
// What one archive job creates on disk, so that a failed or cancelled job removes exactly that: its work folders
// always, and the folders and files it placed only when it is rolled back. Nothing that existed before the job is
// ever removed. Paths are the filesystem's bytes, so names that are not UTF-8 are kept as they are.

#include "engine/WorkLeftovers.h"

#include <QByteArray>
#include <QList>

namespace qk {

// Makes name in the open folder a symbolic link holding target, replacing a file or link there (never a folder), at
// once: the link is made under a free work name beside it and renamed. 0 or an errno.
int placeLinkAt(int folder, const QByteArray& name, const QByteArray& target);

class JobFiles {
public:
    JobFiles() = default;
    // Removes the work folders; rolls back unless committed.
    ~JobFiles();
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // Creates folder and its missing parents, remembering the ones it made.
    bool makePath(const QByteArray& folder);
    // A new private folder (0700) named prefix + random characters inside parent; removed with the job.
    QByteArray makeWorkFolder(const QByteArray& parent, const QByteArray& prefix);
    // Moves a finished file to dest, replacing a file there: a rename on the same filesystem, otherwise a copy
    // that appears under dest only when complete. Returns a result code (0 or FileNotCreated).
    int placeFile(const QByteArray& source, const QByteArray& dest);
    // Moves a finished folder to dest, which must not exist yet, in one rename; false (and nothing moved) when that
    // cannot be done, e.g. across filesystems. A rollback removes the folder with all it holds.
    bool placeTree(const QByteArray& source, const QByteArray& dest);
    // Makes dest a symbolic link holding target, replacing a file or link there (never a folder), at once.
    int placeLink(const QByteArray& target, const QByteArray& dest);

    // Keeps what the job placed.
    void commit() { m_committed = true; }
    // Removes the files the job placed where none was before, then the folders it made (when empty).
    void rollback();

private:
    int copyAcross(const QByteArray& source, const QByteArray& dest);

    QList<QByteArray> m_createdFolders;
    QList<QByteArray> m_createdFiles;
    QList<QByteArray> m_createdTrees;
    QList<QByteArray> m_workFolders;
    bool m_committed = false;
    WorkPlace m_copyPlace{WorkKind::Copy}; // where copyAcross makes its work file
};

} // namespace qk
