/*
 * Carries task records between the registry and the list in memory. A load takes the key names
 * under the backup and sync keys, reads each key into a fresh JOBNODE by walking the storedValues
 * table, and appends a copy to the list. A save runs the other way: SaveJobSnapshot has the caller
 * fill a private copy under the save lock, and storeJob picks the key from that copy and writes
 * it. Reading follows the table while writing is spelled out in writeJob, so a value added to one
 * must be added to the other. Registry exceptions are caught here and become notices.
 */
#include "engine/JobStore.h"

#include "core/AppContext.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "engine/FileSystemWatcher.h"
#include "engine/WatchFolders.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/Registry.h"

#include <QHash>
#include <mutex>
#include <vector>

namespace qk {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

QString taskKeyPath(bool sync, const QString& keyName) {
    return (sync ? SyncKeyPath() : BackupKeyPath()) + QLatin1Char('\\') + keyName;
}

// Tasks are saved from workers too (the end of a run): they report and go on, never held by a box.
void showError(int entry, const QString& detail = {}) {
    Dialogs::errorNotice(detail.isEmpty() ? Wording[entry] : Wording[entry] + kLineBreak + "- " + detail);
}

// A path value keeps names that are not UTF-8, which its text cannot hold: the text names each such byte as \xNN
// and "<name>Bytes" beside it holds the very bytes, only where the text cannot hold them. An earlier version reads
// the text and finds no file of that name, where U+FFFD would have led it to a look-alike. The bytes are taken only
// while the text is still what they show, so a value that a version without them wrote since reads as written.
QString bytesValueName(const char* name) {
    return QString::fromLatin1(name) + QStringLiteral("Bytes");
}

// With the stored bytes 61 80 the text is a\x80; decoding the bytes and making them readable gives
// that same text, so the path with its raw byte is returned. Had the text since been changed to b,
// the comparison fails and b is returned.
QString readPath(const Registry& r, const char* name) {
    const QString text = r.readString(QString::fromLatin1(name));
    const QString bytesName = bytesValueName(name);
    if (r.valueType(bytesName) != RegType::Binary)
        return text;
    const QString path = FileName::decode(r.readBinaryData(bytesName));
    return FileName::readable(path) == text ? path : text;
}

void writePath(Registry& r, const char* name, const QString& path) {
    const QString bytesName = bytesValueName(name);
    r.writeString(QString::fromLatin1(name), FileName::readable(path));
    // Bytes left from an earlier path are deleted when the new path has none, so readPath has no
    // outdated bytes to weigh against the new text.
    if (FileName::holdsRawBytes(path))
        r.writeBinaryData(bytesName, FileName::encode(path));
    else if (r.valueExists(bytesName))
        r.deleteValue(bytesName);
}

// One stored value: how it is read, and for three of them the default that replaces a missing value.
struct StoredValue {
    const char* name;
    void (*read)(const Registry&, JOBNODE&);
    // Null means the value has no default: readJob then reports it missing and leaves the field
    // alone. A fallback gets a writable registry because it also stores the default it chose.
    void (*fallback)(Registry&, JOBNODE&) = nullptr;
};

QString valueName(const char* name) {
    return QString::fromLatin1(name);
}

// The order of the rows matters: readJob walks them from top to bottom, and the fallbacks of
// LastIncrementalTime and LastSyncTime copy a time that an earlier row must already have filled
// in. The table is built once, on first use.
const std::vector<StoredValue>& storedValues() {
    static const std::vector<StoredValue> values = {
        {"Id", [](const Registry& r, JOBNODE& j) { j.Id = r.readFloat("Id"); }},
        {"Name", [](const Registry& r, JOBNODE& j) { j.Name = r.readString("Name"); }},
        {"Description", [](const Registry& r, JOBNODE& j) { j.Description = r.readString("Description"); }},
        {"FolderCount", [](const Registry& r, JOBNODE& j) { j.FolderCount = r.readInteger("FolderCount"); }},
        {"FileCount", [](const Registry& r, JOBNODE& j) { j.FileCount = r.readInteger("FileCount"); }},
        {"TotalSizeHigh",
         [](const Registry& r, JOBNODE& j) {
             // Replaces the upper 32 bits and keeps the lower ones, while the TotalSizeLow row
             // does the reverse, so the two rows may run in either order. High 1 and low
             // -2147483648 (0x80000000) combine to 4294967296 + 2147483648 = 6442450944 bytes.
             j.TotalSize = qint64((quint64(quint32(r.readInteger("TotalSizeHigh"))) << 32) | quint32(j.TotalSize));
         }},
        {"TotalSizeLow",
         [](const Registry& r, JOBNODE& j) {
             // The low half is stored as a signed integer and is negative from 2 GiB up. Without
             // the quint32 cast its sign would spread into the upper half and wipe out the value
             // from TotalSizeHigh.
             j.TotalSize =
                 qint64((quint64(j.TotalSize) & 0xFFFFFFFF00000000ULL) | quint32(r.readInteger("TotalSizeLow")));
         }},
        {"Incremental", [](const Registry& r, JOBNODE& j) { j.Incremental = r.readBool("Incremental"); },
         [](Registry& r, JOBNODE& j) {
             j.Incremental = false;
             // Written back so that the next load finds the value and does not need the fallback.
             r.writeBool("Incremental", false);
         }},
        {"RemoveOld", [](const Registry& r, JOBNODE& j) { j.RemoveOld = r.readBool("RemoveOld"); }},
        {"CreateShortCut", [](const Registry& r, JOBNODE& j) { j.CreateShortCut = r.readBool("CreateShortCut"); }},
        {"Compress", [](const Registry& r, JOBNODE& j) { j.Compress = r.readBool("Compress"); }},
        {"Encrypt", [](const Registry& r, JOBNODE& j) { j.Encrypt = r.readBool("Encrypt"); }},
        {"EncryptKey", [](const Registry& r, JOBNODE& j) { j.EncryptKey = r.readString("EncryptKey"); }},
        {"CreatedTime", [](const Registry& r, JOBNODE& j) { j.CreatedTime = r.readDateTime("CreatedTime"); }},
        {"LastBackupTime", [](const Registry& r, JOBNODE& j) { j.LastBackupTime = r.readDateTime("LastBackupTime"); }},
        {"LastIncrementalTime",
         [](const Registry& r, JOBNODE& j) { j.LastIncrementalTime = r.readDateTime("LastIncrementalTime"); },
         [](Registry& r, JOBNODE& j) {
             // Relies on LastBackupTime having been read by the row above.
             j.LastIncrementalTime = j.LastBackupTime;
             r.writeDateTime("LastIncrementalTime", j.LastIncrementalTime);
         }},
        {"LastSyncTime", [](const Registry& r, JOBNODE& j) { j.LastSyncTime = r.readDateTime("LastSyncTime"); },
         [](Registry& r, JOBNODE& j) {
             // Takes the time the previous row read or defaulted. A task that stores neither value
             // therefore ends with both times equal to LastBackupTime.
             j.LastSyncTime = j.LastIncrementalTime;
             r.writeDateTime("LastSyncTime", j.LastSyncTime);
         }},
        {"SourceSync", [](const Registry& r, JOBNODE& j) { j.SourceSync = readPath(r, "SourceSync"); }},
        {"SourceFile", [](const Registry& r, JOBNODE& j) { j.SourceFile = readPath(r, "SourceFile"); }},
        {"DestinationFile", [](const Registry& r, JOBNODE& j) { j.DestinationFile = readPath(r, "DestinationFile"); }},
        {"ScheduleType",
         [](const Registry& r, JOBNODE& j) { j.ScheduleType = quint8(r.readInteger("ScheduleType") & 0xFF); }},
        {"Result", [](const Registry& r, JOBNODE& j) { j.Result = quint8(r.readInteger("Result") & 0xFF); }},
        {"ScheduleDayOfWeek",
         [](const Registry& r, JOBNODE& j) { j.ScheduleDayOfWeek = r.readInteger("ScheduleDayOfWeek"); }},
        {"ScheduleDayOfMonth",
         [](const Registry& r, JOBNODE& j) { j.ScheduleDayOfMonth = r.readInteger("ScheduleDayOfMonth"); }},
        {"ScheduleTime", [](const Registry& r, JOBNODE& j) { j.ScheduleTime = r.readDateTime("ScheduleTime"); }},
    };
    return values;
}

// Id and Name appear in the message under labels that differ from their value names; other values
// appear under the name they have in the registry.
QString missingLabel(const QString& name) {
    if (name == QLatin1String("Id"))
        return QStringLiteral(" : ID");
    if (name == QLatin1String("Name"))
        return QStringLiteral(" : JobName");
    return QStringLiteral(" : ") + name;
}

// Expects a fresh record: a field whose value is missing, or comes after a registry failure, keeps
// what the caller passed in.
bool readJob(bool sync, const QString& keyName, JOBNODE& job) {
    Registry registry;
    try {
        if (!registry.openKey(taskKeyPath(sync, keyName), false)) {
            showError(128, keyName);
            return false;
        }
        for (const StoredValue& value : storedValues()) {
            const QString name = valueName(value.name);
            // A backup task is not asked for SourceSync, so its absence raises no error box; the
            // field stays empty even though writeJob stores the value for both kinds of task.
            if (!sync && name == QLatin1String("SourceSync"))
                continue;
            if (registry.valueExists(name))
                value.read(registry, job);
            else if (value.fallback)
                value.fallback(registry, job);
            else
                Dialogs::errorBox(nullptr, Wording[129] + kLineBreak + "- " + keyName + missingLabel(name));
        }
    } catch (const RegistryError&) {
        // What was read so far stays; the task is listed all the same.
        showError(127);
    }
    registry.closeKey();
    return true;
}

// The values are written one at a time, so an exception from one write skips those after it;
// storeJob turns it into WriteFailed.
void writeJob(Registry& r, const JOBNODE& j, bool sync) {
    // Unsigned, so that the shift for the high half brings in zeros. 6442450944 splits into high 1
    // and low 2147483648, which is stored as -2147483648 and restored by the casts in
    // storedValues.
    const quint64 size = quint64(j.TotalSize);
    r.writeFloat("Id", j.Id);
    r.writeString("Name", j.Name);
    // A sync task is stored with this fixed text, so a description set on it in memory does not
    // survive a reload.
    r.writeString("Description", sync ? QStringLiteral("Sync") : j.Description);
    r.writeInteger("FolderCount", j.FolderCount);
    r.writeInteger("FileCount", j.FileCount);
    r.writeInteger("TotalSizeLow", int(quint32(size & 0xFFFFFFFFU)));
    r.writeInteger("TotalSizeHigh", int(quint32(size >> 32)));
    r.writeBool("Incremental", j.Incremental);
    r.writeBool("RemoveOld", j.RemoveOld);
    r.writeBool("CreateShortCut", j.CreateShortCut);
    r.writeBool("Compress", j.Compress);
    r.writeBool("Encrypt", j.Encrypt);
    r.writeString("EncryptKey", j.EncryptKey);
    r.writeDateTime("CreatedTime", j.CreatedTime);
    r.writeDateTime("LastBackupTime", j.LastBackupTime);
    r.writeDateTime("LastIncrementalTime", j.LastIncrementalTime);
    r.writeDateTime("LastSyncTime", j.LastSyncTime);
    writePath(r, "SourceSync", j.SourceSync);
    writePath(r, "SourceFile", j.SourceFile);
    writePath(r, "DestinationFile", j.DestinationFile);
    r.writeInteger("ScheduleType", j.ScheduleType);
    r.writeInteger("ScheduleDayOfWeek", j.ScheduleDayOfWeek);
    r.writeInteger("ScheduleDayOfMonth", j.ScheduleDayOfMonth);
    r.writeInteger("Result", j.Result);
    r.writeDateTime("ScheduleTime", j.ScheduleTime);
}

// Carries the result out of the locked block in SaveJobSnapshot, so that the message can wait
// until the lock is released.
enum class SaveOutcome { Saved, NothingToSave, OpenFailed, WriteFailed };

SaveOutcome storeJob(const JOBNODE& job) {
    Registry registry;
    try {
        if (!registry.openKey(JobKeyPath(job), true))
            return SaveOutcome::OpenFailed;
        // The same name test chose the key in JobKeyPath, so the sync form of the record goes
        // under the sync key.
        writeJob(registry, job, IsSyncConditionName(job.Name));
    } catch (const RegistryError&) {
        return SaveOutcome::WriteFailed;
    }
    registry.closeKey();
    return SaveOutcome::Saved;
}

// Not recursive: a `take` callback that itself saves a task would block on the lock its own thread
// holds.
std::mutex& saveLock() {
    static std::mutex lock;
    return lock;
}

// An empty list stands for no stored tasks as well as for a failure already reported; the callers
// simply have nothing to walk.
QStringList taskKeyNames(const QString& path) {
    Registry registry;
    try {
        if (!registry.openKey(path, false)) {
            showError(126);
            return {};
        }
        return registry.getKeyNames();
    } catch (const RegistryError&) {
        showError(127);
        return {};
    }
}

// Must run before the record is appended, because the list node is a copy and gets its Watcher
// pointer from this record. The folders are added before watching starts. A failed start is
// reported, and the task is still listed.
void startWatcher(JOBNODE& job, const QStringList& sourceLists) {
    job.Watcher = FileSystemWatcher::create(job.Id);
    for (const QString& sources : sourceLists)
        AddWatchFolders(job, sources);
    if (!job.Watcher->StartWatching())
        showError(199);
}

} // namespace

QString BackupKeyPath() {
    return ProductKey + QStringLiteral("\\Backup");
}

QString SyncKeyPath() {
    return ProductKey + QStringLiteral("\\Sync");
}

// The name selects the parent key and the id the last part, so a change between an ordinary and a
// reserved sync name leads to a different key.
QString JobKeyPath(const JOBNODE& job) {
    return taskKeyPath(IsSyncConditionName(job.Name), JobIdText(job.Id));
}

bool ReadBackupJob(const QString& keyName, JOBNODE& job) {
    return readJob(false, keyName, job);
}

bool ReadSyncJob(const QString& keyName, JOBNODE& job) {
    return readJob(true, keyName, job);
}

bool SaveJobSnapshot(const std::function<bool(JOBNODE& snapshot)>& take) {
    SaveOutcome outcome = SaveOutcome::NothingToSave;
    {
        std::lock_guard guard(saveLock());
        JOBNODE snapshot;
        // When `take` declines, the outcome stays NothingToSave: the function returns false, but
        // no error is shown.
        if (take(snapshot))
            outcome = storeJob(snapshot);
    }
    if (outcome == SaveOutcome::OpenFailed)
        showError(126);
    else if (outcome == SaveOutcome::WriteFailed)
        showError(127);
    return outcome == SaveOutcome::Saved;
}

bool SaveCurrentJob(const JOBNODE& job) {
    return SaveJobSnapshot([&](JOBNODE& snapshot) {
        // The links are left out, so the snapshot stands apart from the list.
        CopyJob(snapshot, job);
        return true;
    });
}

QStringList SyncWatchFolders(const JOBNODE& task) {
    QStringList folders{task.SourceSync};
    if (task.Name == kDualSyncNameCondition)
        folders.append(task.DestinationFile);
    return folders;
}

void RebuildJobList() {
    // Collected before the list is replaced, since the registry does not hold the watchers and the
    // old nodes are the source for them here.
    QHash<QString, FileSystemWatcher*> watchers;
    for (const JOBNODE& job : JobListSnapshot())
        if (job.Watcher)
            watchers.insert(JobIdText(job.Id), job.Watcher);
    QList<JOBNODE> tasks;
    for (const bool sync : {false, true}) {
        // The registry is read before JobListLock is taken, so threads that look up a task do not
        // wait for the reads or for an error box.
        for (const QString& name : taskKeyNames(sync ? SyncKeyPath() : BackupKeyPath())) {
            JOBNODE job;
            if (!readJob(sync, name, job))
                continue;
            // Null for an id that had no watcher before, which leaves the task unwatched.
            job.Watcher = watchers.value(JobIdText(job.Id));
            tasks.append(job);
        }
    }
    // Listen threads look their task up at every change: they see the old list or the whole new one, never a part.
    std::lock_guard guard(JobListLock);
    StartNewJobList();
    for (const JOBNODE& job : tasks)
        AppendJobNode(job);
}

void LoadJobList() {
    StartNewJobList();
    const QStringList backupNames = taskKeyNames(BackupKeyPath());
    for (const QString& name : backupNames) {
        JOBNODE job;
        if (!ReadBackupJob(name, job))
            continue;
        if (job.Incremental)
            startWatcher(job, {job.SourceFile});
        AppendJobNode(job);
    }
    const QStringList syncNames = taskKeyNames(SyncKeyPath());
    // With no stored tasks the new list stays empty, and the sort and the hand-over of names to
    // the view are skipped.
    if (backupNames.isEmpty() && syncNames.isEmpty())
        return;
    for (qsizetype i = 0; i < syncNames.size(); ++i) {
        JOBNODE job;
        if (!ReadSyncJob(syncNames[i], job))
            continue;
        // Only the newest sync pair is watched: its left folder, and its right folder only when it syncs both ways.
        const bool lastStored = i == syncNames.size() - 1;
        // With three sync keys only index 2 can pass. The record must also be marked incremental
        // and bear a reserved sync name.
        if (lastStored && job.Incremental && IsSyncConditionName(job.Name))
            startWatcher(job, SyncWatchFolders(job));
        AppendJobNode(job);
    }
    RefreshJobList(SortByName);
}

} // namespace qk
