#pragma once
// What one archive job creates on disk, so that a failed or cancelled job removes exactly that: its work folders
// always, and the folders and files it placed only when it is rolled back. Nothing that existed before the job is
// ever removed.

#include <QString>
#include <QStringList>

namespace qk {

class JobFiles {
public:
    JobFiles() = default;
    // Removes the work folders; rolls back unless committed.
    ~JobFiles();
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // Creates folder and its missing parents, remembering the ones it made.
    bool makePath(const QString& folder);
    // A new private folder (0700) named prefix + random characters inside parent; removed with the job.
    QString makeWorkFolder(const QString& parent, const QString& prefix);
    // Moves a finished file to dest, replacing a file there: a rename on the same filesystem, otherwise a copy
    // that appears under dest only when complete. Returns a result code (0 or FileNotCreated).
    int placeFile(const QString& source, const QString& dest);

    // Keeps what the job placed.
    void commit() { m_committed = true; }
    // Removes the files the job placed where none was before, then the folders it made (when empty).
    void rollback();

private:
    int copyAcross(const QString& source, const QString& dest);

    QStringList m_createdFolders;
    QStringList m_createdFiles;
    QStringList m_workFolders;
    bool m_committed = false;
};

} // namespace qk
