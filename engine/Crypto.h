#pragma once
// The archive engine: the one place where the program makes, lists and unpacks 7z archives (backup.7z,
// backup.enc, .enc files). One job runs at a time; a second caller waits until the first has ended (or until its
// own job is cancelled). Every call blocks until its job has ended: call from worker threads only.
//
// The caller passes the job's context: its kind (for the event log), the sink its reports go to, and the switches
// with which another thread cancels or pauses exactly this job.

#include "engine/ArchiveJob.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveTree.h"
#include "engine/PasswordDigest.h"
#include "engine/SevenZipCodes.h"
#include "engine/TProgressCallback.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace qk {

// Makes the archive from the sources: a file is stored as it is, a folder with every file and symbolic link below
// it, each under its full path without the leading slash (/home/ann/a.txt is stored as home/ann/a.txt); a missing
// source is passed over. An empty password makes an archive without encryption. An existing archive of that name
// is replaced only when the new one is complete. fileCount is informational. True on success.
// A backup job (ArchiveJob::Kind::Backup) leaves out what cannot be read or vanishes meanwhile, telling the sink
// (sZipSkipped), and stores a source that is a link as the link; any other job fails on such an item and follows
// a source link.
bool SevenZipCompress(const QStringList& sources, const QString& archivePath, const QString& password, int fileCount,
                      ArchiveJob& job);

// Unpacks the whole archive. The target "0" puts every item back at the path its name gives; any other target
// receives the items below target/"Restored Files QM". Existing files are overwritten, but only once the archive
// has unpacked without error; a failed job leaves every existing file as it was. A symbolic link is made again as
// the link; an archive with an item below a link is refused whole, and below a target folder nothing is written
// through a link found on disk.
bool SevenZipExtract(const QString& archivePath, const QString& targetFolder, const QString& password, ArchiveJob& job);

// Lists the archive through the sink's sZiplistfileEvent, one item at a time in archive order. No password is
// used (names are not encrypted). The number of items, or a negative number (minus the result code) when the
// archive cannot be read. keep, when given, keeps the listing for SevenZipExtractItems.
int SevenZipList(const QString& archivePath, ArchiveJob& job, KeptListing* keep = nullptr);

// Unpacks the items with these archive indices below the target folder ("0": each to its own path); an index that
// does not exist fails the job with code 5 before anything is written. listed: the archive's listing kept by
// SevenZipList, which maps the indices to names while the archive's file is unchanged; otherwise it is listed again.
bool SevenZipExtractItems(const QList<int>& indices, const QString& archivePath, const QString& targetFolder,
                          const QString& password, ArchiveJob& job, const KeptListing* listed = nullptr);

// Any thread: stops the job (it ends with code 6), whether it runs, waits for its turn or has not started.
void SevenZipCancel(ArchiveJob& job);
// Any thread: stops or resumes the job's archiver.
void SevenZipPause(ArchiveJob& job, bool paused);

// The result code of the last job (0 while a job runs and after a success); each job's own code is also
// ArchiveJob::result().
int LastSevenZipError();

} // namespace qk
