/*
 * Turns a successful run into data that can be found again: BackupHistoryRecord maps to 696 fixed
 * bytes, and writeRecordFile places them in the task's history folder. A run folder and its record
 * are tied together by the run's start time, which RunFolderName turns into the folder's name;
 * LatestRunFolder and AddFileToRunRecord match the two by that name. A file added to a finished
 * run changes its record under a HistoryLock, taken before the records are read. The latest-task
 * values take a separate path, through the registry.
 */
#include "engine/HistoryRecord.h"

#include "core/AppContext.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "engine/Job.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/FolderListing.h"
#include "platform/Registry.h"
#include "platform/SpecialFolders.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtEndian>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qk {

namespace {

// The type of the value decides how many bytes are written, so it has to be the field's own: a
// quint32 FileCount at 92 fills bytes 92 to 95 and stops short of TotalSize at 96. The offset must
// leave room for the whole value.
template <typename T> void putNumber(QByteArray& buffer, int offset, T value) {
    qToLittleEndian(value, buffer.data() + offset);
}

template <typename T> T getNumber(const QByteArray& buffer, int offset) {
    return qFromLittleEndian<T>(buffer.constData() + offset);
}

void putDouble(QByteArray& buffer, int offset, double value) {
    // The bit pattern is stored unchanged, so a time reads back exactly equal, and putNumber can
    // give it the file's byte order.
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putNumber(buffer, offset, bits);
}

double getDouble(const QByteArray& buffer, int offset) {
    const quint64 bits = getNumber<quint64>(buffer, offset);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Leaves room for the NUL; a cut never leaves half of a surrogate pair behind.
void putText(QByteArray& buffer, int offset, int fieldBytes, const QString& text) {
    // An 84-byte field has 42 units, so at most 41 of text are written. The NUL is not written
    // here: it is there because encode starts from a zero-filled buffer.
    qsizetype units = std::min<qsizetype>(text.size(), fieldBytes / 2 - 1);
    if (units > 0 && units < text.size() && text.at(units - 1).isHighSurrogate())
        --units;
    for (qsizetype i = 0; i < units; ++i)
        putNumber(buffer, offset + int(i) * 2, quint16(text.at(i).unicode()));
}

// Stops at the first NUL or at the end of the field, so a field filled without a NUL does not run
// into the next one.
QString getText(const QByteArray& buffer, int offset, int fieldBytes) {
    QString text;
    for (int i = 0; i < fieldBytes / 2; ++i) {
        const quint16 unit = getNumber<quint16>(buffer, offset + i * 2);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

// Written beside its name and renamed, so a record is whole or absent; the folder is synced for the rename. 0 or an
// errno.
int writeRecordFile(const QString& folder, const QString& path, const QByteArray& bytes) {
    int failure = 0;
    const QByteArray work = QFile::encodeName(path + QStringLiteral(".part"));
    // Cleared so that the failure branch below can tell a reason set by these calls from an older
    // one.
    errno = 0;
    const bool made = SpecialFolders::makePrivatePath(folder);
    // O_TRUNC empties a work file left by an interrupted write, and O_NOFOLLOW makes the open fail
    // when a symbolic link stands under that name.
    const int fd = made ? ::open(work.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
    if (fd < 0) {
        // A folder that could not be made and gave no reason, or only EEXIST, is reported as
        // ENOTDIR, so the result is not 0 and the caller does not take it for success.
        failure = made || (errno != 0 && errno != EEXIST) ? errno : ENOTDIR;
        std::fputs("Cannot open output file.\n", stderr);
        return failure;
    }
    // The bytes must be on the drive before the rename below; otherwise a crash could leave the
    // final name on an incomplete record. A short write counts as a failure, with EIO when the
    // system gave no reason.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() && ::fsync(fd) == 0;
    if (!written)
        failure = errno ? errno : EIO;
    if (::close(fd) != 0 && !failure)
        failure = errno;
    // Replaces a record of the same name in one step, so a reader sees either the old content or
    // the new, not a mixture.
    if (!failure && ::rename(work.constData(), QFile::encodeName(path).constData()) != 0)
        failure = errno;
    if (failure)
        ::unlink(work.constData());
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        // When this sync fails the new record already stands under its name, yet the call reports
        // an error because the rename may not survive a crash.
        if (!failure && ::fsync(folderFd) != 0)
            failure = errno;
        ::close(folderFd);
    }
    return failure;
}

} // namespace

// Bytes that no field covers, such as 693 to 695 after the one-byte Result, stay zero. Offsets and
// widths are the file format: changing one makes existing records unreadable.
QByteArray BackupHistoryRecord::encode() const {
    QByteArray buffer(kSize, '\0');
    putDouble(buffer, kTaskIdOffset, TaskId);
    putText(buffer, kTaskNameOffset, kTaskNameBytes, TaskName);
    putNumber(buffer, kFileCountOffset, FileCount);
    putNumber(buffer, kTotalSizeOffset, TotalSize);
    putDouble(buffer, kRunTimeOffset, RunTime);
    putText(buffer, kDestinationOffset, kDestinationBytes, Destination);
    buffer[kCompressedOffset] = Compressed ? 1 : 0;
    buffer[kEncryptedOffset] = Encrypted ? 1 : 0;
    putText(buffer, kDigestOffset, kDigestBytes, PasswordDigest);
    buffer[kResultOffset] = char(Result);
    return buffer;
}

std::optional<BackupHistoryRecord> BackupHistoryRecord::decode(const QByteArray& bytes) {
    // The one size check for all the reads below, whose offsets all lie within kSize. Extra bytes
    // at the end are ignored.
    if (bytes.size() < kSize)
        return std::nullopt;
    BackupHistoryRecord record;
    record.TaskId = getDouble(bytes, kTaskIdOffset);
    record.TaskName = getText(bytes, kTaskNameOffset, kTaskNameBytes);
    record.FileCount = getNumber<quint32>(bytes, kFileCountOffset);
    record.TotalSize = getNumber<quint64>(bytes, kTotalSizeOffset);
    record.RunTime = getDouble(bytes, kRunTimeOffset);
    record.Destination = getText(bytes, kDestinationOffset, kDestinationBytes);
    record.Compressed = bytes[kCompressedOffset] != 0;
    record.Encrypted = bytes[kEncryptedOffset] != 0;
    record.PasswordDigest = getText(bytes, kDigestOffset, kDigestBytes);
    record.Result = quint8(bytes[kResultOffset]);
    return record;
}

// Does not look at the job's own Result but marks the record as succeeded, so call it only for a
// run that did succeed.
BackupHistoryRecord HistoryRecordOf(const JOBNODE& job, TDateTime runTime) {
    BackupHistoryRecord record;
    record.TaskId = job.Id;
    record.TaskName = job.Name;
    record.FileCount = quint32(job.FileCount);
    record.TotalSize = quint64(job.TotalSize);
    record.RunTime = runTime;
    record.Destination = job.DestinationFile;
    record.Compressed = job.Compress;
    record.Encrypted = job.Encrypt;
    record.PasswordDigest = job.EncryptKey;
    record.Result = JobSucceeded;
    return record;
}

// Holds nothing finer than a second: two run times within the same second give the same name.
QString RunFolderName(TDateTime runTime) {
    return FormatDateTime(QStringLiteral("yyyy-mm-dd_hh-nn-ss"), runTime);
}

QString RunFolderPath(const QString& destination, const QString& taskName, TDateTime runTime) {
    return destination + QLatin1Char('/') + taskName + QLatin1Char('/') + RunFolderName(runTime);
}

// Checks only the shape, not whether the date exists: 9999-99-99_99-99-99 passes too.
bool IsRunFolderName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d$"));
    return pattern.match(name).hasMatch();
}

QString LatestRunFolder(const JOBNODE& task, const QString& destination) {
    const QString taskFolder = destination + QLatin1Char('/') + task.Name;
    // Read by the folder's bytes: a destination whose name is not UTF-8 holds its runs all the same.
    QStringList runs;
    for (const FolderEntry& entry : FolderListing::folders(taskFolder))
        if (IsRunFolderName(entry.name))
            runs.append(entry.name);
    runs.sort();
    if (runs.isEmpty())
        return {};
    // Records are matched by folder name rather than by time value, since the name has lost the
    // fractions of a second that RunTime may hold. With runs A, B and C from old to new and
    // records for A and B alone, the search from the end gives B.
    QSet<QString> succeeded;
    for (const HistoryFile& file : HistoryFilesOf(task.Id))
        if (file.record.Result == JobSucceeded)
            succeeded.insert(RunFolderName(file.record.RunTime));
    // The names sort as the times they hold.
    for (auto it = runs.crbegin(); it != runs.crend(); ++it)
        if (succeeded.contains(*it))
            return taskFolder + QLatin1Char('/') + *it;
    return taskFolder + QLatin1Char('/') + runs.last();
}

QString RunWorkFolderName(TDateTime runTime) {
    return QStringLiteral(".qk-run-") + RunFolderName(runTime);
}

bool IsRunWorkFolderName(const QString& name) {
    const QLatin1String prefix(".qk-run-");
    return name.startsWith(prefix) && IsRunFolderName(name.mid(prefix.size()));
}

// All leading slashes go and one is put back, so /home/a.txt and //home/a.txt both end up at <run
// folder>/home/a.txt.
QString PlainRunItemPath(const QString& runFolder, const QString& sourcePath) {
    QString below = sourcePath;
    while (below.startsWith(QLatin1Char('/')))
        below.remove(0, 1);
    return runFolder + QLatin1Char('/') + below;
}

QString HistoryFolder(TDateTime taskId) {
    return appContext().productDataPath() + QLatin1Char('/') + JobIdText(taskId);
}

int HistoryFlags(bool compressed, bool encrypted) {
    return 4 + (compressed ? 2 : 0) + (encrypted ? 1 : 0);
}

// A run time whose text is 45000.5, compressed but not encrypted, gives 45000.5_6.dat, as the
// flags are 4 + 2. The text depends on the decimal separator in force, so an existing record is
// better reached through HistoryFile::path than by building its name again.
QString HistoryFilePath(TDateTime taskId, TDateTime runTime, bool compressed, bool encrypted) {
    return HistoryFolder(taskId) + QLatin1Char('/') + FloatToStr(runTime) + QLatin1Char('_') +
           QString::number(HistoryFlags(compressed, encrypted)) + QStringLiteral(".dat");
}

bool WriteHistoryRecord(const BackupHistoryRecord& record, int* error) {
    // Only successful runs are recorded.
    if (record.Result != JobSucceeded)
        return false;
    const int failure = writeRecordFile(
        HistoryFolder(record.TaskId),
        HistoryFilePath(record.TaskId, record.RunTime, record.Compressed, record.Encrypted), record.encode());
    if (error)
        *error = failure;
    return failure == 0;
}

// Reads no more than one record's bytes; a file that cannot be opened and one that is too short
// give the same empty result.
std::optional<BackupHistoryRecord> ReadHistoryRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return BackupHistoryRecord::decode(file.read(BackupHistoryRecord::kSize));
}

// Work files end in .dat.part and so do not match the filter. The list is in order of file name,
// which is not promised to be the order of the runs.
QList<HistoryFile> HistoryFilesOf(TDateTime taskId) {
    QList<HistoryFile> files;
    const QDir folder(HistoryFolder(taskId));
    for (const QString& name : folder.entryList({QStringLiteral("*.dat")}, QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString path = folder.filePath(name);
        if (const auto record = ReadHistoryRecord(path))
            files.append({path, *record});
    }
    return files;
}

HistoryLock::HistoryLock(TDateTime taskId) {
    // The lock is on the folder itself, so no lock file appears among the records. Each
    // HistoryLock opens the folder anew, which makes two of them exclude each other within one
    // process too: a thread that holds one must not make a second for the same task, or it waits
    // for itself.
    m_fd = ::open(QFile::encodeName(HistoryFolder(taskId)).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // A signal can interrupt the wait, which is then started again.
    int locked;
    do
        locked = ::flock(m_fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
}

// Closing the descriptor releases the lock, as it is the only one for this opening of the folder.
HistoryLock::~HistoryLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AddFileToRunRecord(TDateTime taskId, const QString& runFolderName, quint64 bytes, int* error) {
    if (error)
        *error = 0;
    // Must come before the records are read: two callers that both read a count of 5 would
    // otherwise both write 6, and one file would be lost from the count.
    const HistoryLock lock(taskId);
    for (const HistoryFile& file : HistoryFilesOf(taskId)) {
        const BackupHistoryRecord& found = file.record;
        // Compressed runs are passed over because their count is the task's, not that of a
        // folder's content.
        if (found.Compressed || found.Result != JobSucceeded || RunFolderName(found.RunTime) != runFolderName)
            continue;
        BackupHistoryRecord record = found;
        ++record.FileCount;
        record.TotalSize += bytes;
        // Under the name it has, which a later change of the decimal separator would not give again.
        const int failure = writeRecordFile(HistoryFolder(taskId), file.path, record.encode());
        if (error)
            *error = failure;
        return failure == 0;
    }
    // No matching record is no error, so the caller cannot tell this case from a rewritten record.
    return true;
}

bool WriteLatestTask(const LatestTaskValues& values) {
    // A sync task gives false without a box, so false alone does not mean that the registry
    // failed.
    if (IsSyncConditionName(values.Name))
        return false;
    Registry registry;
    try {
        if (!registry.openKey(ProductKey, true)) {
            Dialogs::errorNotice(Wording[126]);
            return false;
        }
        registry.writeString("LastestTaskName", values.Name);
        registry.writeDateTime("LastestTaskLastBackupTime", values.LastBackupTime);
        // Only shown, in the main window: bytes that are not UTF-8 as \xNN, which the text can carry.
        registry.writeString("LastestTaskDestinationFile", FileName::readable(values.DestinationFile));
        registry.writeInteger("LastestTaskResult", values.Result);
        registry.writeDateTime("LastIncrementalTime", values.LastIncrementalTime);
        registry.writeDateTime("LastSyncTime", values.LastSyncTime);
    } catch (const RegistryError&) {
        Dialogs::errorNotice(Wording[127]);
        return false;
    }
    registry.closeKey();
    return true;
}

// Fields filled before a RegistryError keep their new values when Failed is returned. The
// destination comes back in the readable form WriteLatestTask stored, which is meant for display
// and may differ from the real path.
LatestTaskRead ReadLatestTask(LatestTaskValues& values) {
    Registry registry;
    try {
        if (!registry.openKeyReadOnly(ProductKey))
            return LatestTaskRead::NoKey;
        if (registry.valueExists("LastestTaskName"))
            values.Name = registry.readString("LastestTaskName");
        if (registry.valueExists("LastestTaskLastBackupTime"))
            values.LastBackupTime = registry.readDateTime("LastestTaskLastBackupTime");
        if (registry.valueExists("LastestTaskDestinationFile"))
            values.DestinationFile = registry.readString("LastestTaskDestinationFile");
        if (registry.valueExists("LastestTaskResult"))
            values.Result = registry.readInteger("LastestTaskResult");
    } catch (const RegistryError&) {
        return LatestTaskRead::Failed;
    }
    registry.closeKey();
    return LatestTaskRead::Read;
}

} // namespace qk
