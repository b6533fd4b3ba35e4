#pragma once
// What a successful run leaves for the restore and for the latest-task panel: the run folder on the destination,
// the 696-byte history record under the application data, and the latest-task values under the product key.

#include "platform/Formatting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace qk {

struct JOBNODE;

// The history file's whole content: little-endian, UTF-16LE texts in fixed NUL-terminated fields, no header.
struct BackupHistoryRecord {
    static constexpr int kSize = 696;
    static constexpr int kTaskIdOffset = 0;
    static constexpr int kTaskNameOffset = 8;
    static constexpr int kTaskNameBytes = 84; // 41 characters and the NUL
    static constexpr int kFileCountOffset = 92;
    static constexpr int kTotalSizeOffset = 96;
    static constexpr int kRunTimeOffset = 104;
    static constexpr int kDestinationOffset = 112;
    static constexpr int kDestinationBytes = 512; // 255 characters and the NUL
    static constexpr int kCompressedOffset = 624;
    static constexpr int kEncryptedOffset = 625;
    static constexpr int kDigestOffset = 626;
    static constexpr int kDigestBytes = 66; // 32 hexadecimal digits and the NUL
    static constexpr int kResultOffset = 692;

    TDateTime TaskId = 0;
    QString TaskName;
    // Files and links, and the bytes of the files: for a plain run what its folder holds, for a compressed one
    // the task's count.
    quint32 FileCount = 0;
    quint64 TotalSize = 0;
    TDateTime RunTime = 0; // the run's start time, also in the file name and the run folder's name
    QString Destination;   // as stored in the task, before display names are resolved
    bool Compressed = false;
    bool Encrypted = false;
    QString PasswordDigest;
    quint8 Result = 1;

    // Texts longer than their field are cut (never in the middle of a surrogate pair).
    QByteArray encode() const;
    // Null when fewer than kSize bytes are given.
    static std::optional<BackupHistoryRecord> decode(const QByteArray& bytes);
};

// The record of a successful run of `job` that started at runTime.
BackupHistoryRecord HistoryRecordOf(const JOBNODE& job, TDateTime runTime);

// "yyyy-mm-dd_hh-nn-ss", hours 00 to 23.
QString RunFolderName(TDateTime runTime);
// <destination>/<task name>/<run folder name>; destination already resolved.
QString RunFolderPath(const QString& destination, const QString& taskName, TDateTime runTime);
// True for a name that a run gives its folder; work folders and other entries of a task's folder are none.
bool IsRunFolderName(const QString& name);
// The run that real-time copying and the start-up scan complete: of the run folders under <destination>/<task
// name>, the newest that a history record shows to be a successful run, else the newest of them; empty when the
// task has no run folder there. LastBackupTime does not decide it: a failed or cancelled later run stored its
// start there too. destination already resolved.
QString LatestRunFolder(const JOBNODE& task, const QString& destination);
// The name a run is written under until it is complete and on the drive: hidden, and never a run folder's name, so
// a run ended by a crash is never taken for a finished one. The next run of the task removes such leftovers.
QString RunWorkFolderName(TDateTime runTime);
bool IsRunWorkFolderName(const QString& name);
// Where a plain run keeps a source item: the item's absolute path below the run folder.
QString PlainRunItemPath(const QString& runFolder, const QString& sourcePath);

// <AppDataPath>/<AppName>/<task id text>
QString HistoryFolder(TDateTime taskId);
// 4 + 2 when compressed + 1 when encrypted.
int HistoryFlags(bool compressed, bool encrypted);
// <history folder>/<run time text>_<flags>.dat
QString HistoryFilePath(TDateTime taskId, TDateTime runTime, bool compressed, bool encrypted);

// Writes the record's file (folder 0700, file 0600), replacing one of the same run, and puts it on the drive. On
// failure the text "Cannot open output file." goes to standard error, false is returned and error (when given)
// holds the system's reason.
bool WriteHistoryRecord(const BackupHistoryRecord& record, int* error = nullptr);
std::optional<BackupHistoryRecord> ReadHistoryRecord(const QString& path);
// Every record file of the task with what it holds; files that are no record are left out.
struct HistoryFile {
    QString path;
    BackupHistoryRecord record;
};
QList<HistoryFile> HistoryFilesOf(TDateTime taskId);

// Held by whoever changes a task's records after their runs (a file added to a run, an old run's record removed),
// for the few steps of the change: no change is lost to another one, and no removed record comes back. It locks
// the task's history folder, so another program of the user waits as well; nothing is locked when that folder is
// missing.
class HistoryLock {
public:
    explicit HistoryLock(TDateTime taskId);
    ~HistoryLock();
    HistoryLock(const HistoryLock&) = delete;
    HistoryLock& operator=(const HistoryLock&) = delete;

private:
    int m_fd = -1;
};

// A file of `bytes` that real-time copying or the copier of newly added items placed in the plain run whose folder
// is named runFolderName, after the run: the run's record counts it, so that its numbers stay what the run folder
// holds and the restore still sees a file that goes missing. The record is rewritten whole under its own name (a new
// file renamed over it, on the drive), under the task's HistoryLock. Nothing is written when the task has no record
// of such a run (it is still being completed, or its record went with it). False only when the record could not be
// rewritten; error then holds the system's reason.
bool AddFileToRunRecord(TDateTime taskId, const QString& runFolderName, quint64 bytes, int* error = nullptr);

// The values of the task that ran last, under HKEY_CURRENT_USER\Software\<AppName>.
struct LatestTaskValues {
    QString Name;
    TDateTime LastBackupTime = 0;
    QString DestinationFile;
    int Result = 0;
    TDateTime LastIncrementalTime = 0;
    TDateTime LastSyncTime = 0;
};

// Writes the six values unless the task is a sync task (its name is reserved); an error box with wording 126 when
// the product key cannot be opened, 127 when a value cannot be written. True when written.
bool WriteLatestTask(const LatestTaskValues& values);
enum class LatestTaskRead { Read, NoKey, Failed };
// Fills what exists of the four "LastestTask" values; a missing value leaves its field as it is.
LatestTaskRead ReadLatestTask(LatestTaskValues& values);

} // namespace qk
