/*
 * Copies changed files and whole folders, and keeps the stamped names, run records and task times
 * that belong to those copies. CopyBesideEarlier, CopyOverOlder and CopyAsNew each decide whether
 * a file is copied and under which name, then hand it to copyWith, which runs FileCopy and counts
 * a newly added file in its run's record. CopyFolder walks a tree and puts each file through one
 * such rule. Results are errno values, where 0 also means that nothing needed copying. The looks
 * at the target are only a first check: the atomic placement settles a race with another copier.
 */
#include "engine/ChangedFiles.h"

#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "engine/HistoryRecord.h"
#include "engine/Job.h"
#include "engine/JobStore.h"
#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "engine/TreeWalker.h"
#include "engine/WorkLeftovers.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::ChangedFiles {

namespace {

// HoldsCopyOf recognises these stamps by a regular expression of its own, so the two must change
// together.
const QString kStampPattern = QStringLiteral("yyyy-mm-dd_hh-nn-ss");
// Filesystems such as FAT keep modification times in two-second steps.
constexpr qint64 kCoarseTimeNs = 2'000'000'000;

// One signed number, so that two times can be subtracted and the sign tells which is later.
qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Opened by the path's bytes: QFile would open a look-alike of a name that is not UTF-8.
bool openForReading(QFile& file, const QString& path) {
    const int fd = ::open(FileName::encode(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // From here the QFile owns the descriptor and closes it; when it refuses, the descriptor is
    // still ours to close.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
    return false;
}

// A file that cannot be opened counts as different, so doubt leads to a copy and not to a skipped
// change.
bool sameContent(const QString& a, const QString& b) {
    QFile first;
    QFile second;
    if (!openForReading(first, a) || !openForReading(second, b))
        return false;
    constexpr qint64 kChunk = 1 << 16;
    while (!first.atEnd()) {
        if (first.read(kChunk) != second.read(kChunk))
            return false;
    }
    // The second file must end here too, or a first file that is merely its beginning would pass
    // as equal.
    return second.atEnd();
}

// The cheap tests come first: kind and size, then time. Contents are read only when the sizes
// agree and the times differ by at most two seconds: 1.3 seconds apart means a comparison, 3
// seconds apart is another version without any reading, and equal times are the same version
// without any reading.
bool sameVersion(const FolderEntry& source, const QString& sourcePath, const FolderEntry& copy,
                 const QString& copyPath) {
    if (copy.kind != FolderEntry::File || copy.size != source.size)
        return false;
    const qint64 apart = nanoseconds(copy.modified) - nanoseconds(source.modified);
    if (apart == 0)
        return true;
    return std::abs(apart) <= kCoarseTimeNs && sameContent(sourcePath, copyPath);
}

// A file that a copy added below a task's run folder (a backup's copies are only ever added, never replace
// anything): the run's record counts it.
void countInRun(const QString& file) {
    // Cleaned on both sides, because the match below is by text and a doubled slash would defeat
    // it.
    const QString path = QDir::cleanPath(file);
    for (const JOBNODE& task : JobListSnapshot()) {
        if (IsSyncConditionName(task.Name) || task.DestinationFile.isEmpty())
            continue;
        // A task named Docs with the destination /mnt/d owns /mnt/d/Docs. The slash added in the
        // next test keeps /mnt/d/Docs2 from matching it.
        const QString taskFolder = QDir::cleanPath(TranslatePath(task.DestinationFile)) + QLatin1Char('/') + task.Name;
        if (!path.startsWith(taskFolder + QLatin1Char('/')))
            continue;
        // The first component below the task's folder: for /mnt/d/Docs/RUN/sub/a.txt this is RUN.
        const QString run = path.mid(taskFolder.size() + 1).section(QLatin1Char('/'), 0, 0);
        struct stat st;
        if (!IsRunFolderName(run) || ::lstat(FileName::encode(path).constData(), &st) != 0)
            return;
        // The copy itself has succeeded by now, so a record that cannot be updated is only logged
        // and does not turn the copy into a failure.
        int error = 0;
        if (!AddFileToRunRecord(task.Id, run, quint64(st.st_size), &error))
            ReportError(LogTag(task.Name),
                        QStringLiteral("The record of the backup in ") + taskFolder + QLatin1Char('/') + run +
                            QStringLiteral(" could not count ") + path,
                        ReportSystemError | ReportWriteLog, error);
        return;
    }
}

int copyWith(FileCopy::Placement placement, const QString& source, const QString& target, const Cancelled& cancelled) {
    FileCopy::Options options;
    options.placement = placement;
    options.stop = cancelled;
    // Its work file is made beside the target: noted while it is written, for a copy killed with the program.
    WorkPlace workPlace(WorkKind::Copy);
    // Must come before the copy: when the folder cannot be noted, nothing is written and the
    // reason is returned.
    if (const int refused = workPlace.setFolder(FileName::encode(FolderOf(target))))
        return refused;
    const int error = FileCopy::copy(source, target, options).error;
    // Only additions are counted. AtomicReplace serves the sync rule, which writes over existing
    // files.
    if (!error && placement == FileCopy::Placement::AtomicNew)
        countInRun(target);
    return error;
}

// The name is worked out afresh on each attempt, so the second one sees the rival's file and moves
// on to the next free number. Losing both attempts returns EEXIST.
int copyToStampedName(const QString& source, const QString& target, const Cancelled& cancelled) {
    int error = EEXIST;
    // A second try only when another copier took the stamped name in the same second.
    for (int attempt = 0; attempt < 2 && error == EEXIST; ++attempt)
        error = copyWith(FileCopy::Placement::AtomicNew, source, StampedName(target), cancelled);
    return error;
}

} // namespace

// Packs year, month and day into the high 16 bits and the time into the low 16. For 2024-03-15
// 13:45:31 the date is 44 << 9 | 3 << 5 | 15 = 22639 and the clock 13 << 11 | 45 << 5 | 15 =
// 28079. Seconds are halved, so 30 and 31 give the same value.
quint32 PackedTime(const timespec& time) {
    struct tm local;
    const time_t seconds = time.tv_sec;
    if (!::localtime_r(&seconds, &local))
        return 0;
    const int year = local.tm_year + 1900;
    // The year has seven bits, 0 to 127 counted from 1980; anything outside would spill over or
    // wrap.
    if (year < 1980 || year > 2107)
        return 0;
    const quint32 date = (quint32(year - 1980) << 9) | (quint32(local.tm_mon + 1) << 5) | quint32(local.tm_mday);
    const quint32 clock = (quint32(local.tm_hour) << 11) | (quint32(local.tm_min) << 5) | quint32(local.tm_sec / 2);
    return (date << 16) | clock;
}

quint32 PackedThreshold(TDateTime threshold) {
    return DateTimeToFileDate(threshold);
}

// A TDateTime counts days, so 2.0 / 86400.0 is two seconds: a threshold of 10:00:00 is packed as
// 09:59:58.
quint32 PackedThresholdWithMargin(TDateTime threshold) {
    return PackedThreshold(threshold - 2.0 / 86400.0);
}

// The extension is compared whole and with its case: "~$a.doc" matches, "~$a.docx" and "~$a.DOC"
// do not.
bool IsOwnerFile(const QString& fileName) {
    return fileName.startsWith(QStringLiteral("~$")) && SplitExtension(fileName).second == QStringLiteral(".doc");
}

// "a.tmp" passes (found at 1, and 1 + 4 is its length); "a.tmp.tmp" does not, because the first
// match is not at the end.
bool IsTemporaryName(const QString& name) {
    const qsizetype at = name.indexOf(QStringLiteral(".tmp"));
    return at >= 0 && at + 4 == name.size();
}

// /d/report.txt becomes /d/report_2024-03-15_13-45-31.txt, then ..._13-45-31_2.txt if that exists.
// The name is only looked up, not reserved, so the caller must still create it with a placement
// that refuses an existing file.
QString StampedName(const QString& target) {
    const QString folder = FolderOf(target);
    const auto [stem, extension] = SplitExtension(NameOf(target));
    const QString stamped = stem + QLatin1Char('_') + FormatDateTime(kStampPattern, Clock::Now());
    QString candidate = folder + QLatin1Char('/') + stamped + extension;
    for (int n = 2; FolderListing::entry(candidate); ++n)
        candidate = folder + QLatin1Char('/') + stamped + QLatin1Char('_') + QString::number(n) + extension;
    return candidate;
}

QString TranslatePath(const QString& path) {
    return SourceList::resolveSpecialName(path);
}

// The set of reported tasks is shared by all calling threads and lives as long as the program. The
// disk is looked at before the lock is taken, so a slow drive does not hold up other tasks.
QString RunFolderForChanges(const JOBNODE& task) {
    static std::mutex lock;
    static QSet<TDateTime> reported;
    const QString destination = TranslatePath(task.DestinationFile);
    const QString run = LatestRunFolder(task, destination);
    const auto there = FolderListing::entry(destination);
    std::lock_guard guard(lock);
    // A run that was found, or a destination that is away, clears the mark, so a later look that
    // finds the destination without a run is logged again.
    if (!run.isEmpty() || !there) {
        reported.remove(task.Id);
        return run;
    }
    if (!reported.contains(task.Id)) {
        reported.insert(task.Id);
        ReportError(LogTag(task.Name),
                    destination + QLatin1Char('/') + task.Name +
                        QStringLiteral(" holds no backup of this task: changes are not copied until the task has run "
                                       "successfully"),
                    ReportWriteLog);
    }
    return {};
}

// Without an entry at target itself the answer is false and no sibling is looked at;
// CopyBesideEarlier asks only after it found that name taken.
bool HoldsCopyOf(const QString& source, const QString& target) {
    const auto original = FolderListing::entry(source);
    if (!original)
        return false;
    const auto copy = FolderListing::entry(target);
    if (!copy)
        return false;
    if (sameVersion(*original, source, *copy, target))
        return true;
    const auto [stem, extension] = SplitExtension(NameOf(target));
    static const QString kStamp = QStringLiteral("_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d+)?");
    // Stem and extension are escaped, since names may hold points or brackets, and the pattern
    // must cover the whole name: for report.txt it accepts report_2024-03-15_13-45-31_2.txt but
    // not report_old.txt.
    const QRegularExpression stamped(QRegularExpression::anchoredPattern(QRegularExpression::escape(stem) + kStamp +
                                                                         QRegularExpression::escape(extension)));
    const QString folder = FolderOf(target);
    // A matching name alone is not enough: the sibling may be a stamped copy of another version.
    for (const FolderEntry& sibling : FolderListing::entries(folder)) {
        if (stamped.match(sibling.name).hasMatch() &&
            sameVersion(*original, source, sibling, folder + QLatin1Char('/') + sibling.name))
            return true;
    }
    return false;
}

int CopyBesideEarlier(const QString& source, const QString& target, const Cancelled& cancelled) {
    // Any entry with this name counts as taken, a folder included, and sends a new version to a
    // stamped name.
    if (FolderListing::entry(target))
        return HoldsCopyOf(source, target) ? 0 : copyToStampedName(source, target, cancelled);
    if (const int error = MakePath(FolderOf(target)))
        return error;
    // The target was free a moment ago, but only AtomicNew makes sure of it: EEXIST here means
    // that it appeared in between.
    const int error = copyWith(FileCopy::Placement::AtomicNew, source, target, cancelled);
    if (error != EEXIST)
        return error;
    // Another copier was quicker.
    return HoldsCopyOf(source, target) ? 0 : copyToStampedName(source, target, cancelled);
}

int CopyOverOlder(const QString& source, const QString& target, const Cancelled& cancelled) {
    const auto original = FolderListing::entry(source);
    if (!original)
        return ENOENT;
    if (const auto existing = FolderListing::entry(target)) {
        // Equal times leave the target alone even when the sizes differ. A source one second newer
        // replaces the target only if size or content differs, since sameVersion allows for coarse
        // time steps.
        if (sameVersion(*original, source, *existing, target) ||
            nanoseconds(existing->modified) >= nanoseconds(original->modified))
            return 0;
    } else if (const int error = MakePath(FolderOf(target))) {
        return error;
    }
    return copyWith(FileCopy::Placement::AtomicReplace, source, target, cancelled);
}

// Unlike CopyBesideEarlier it does not fall back to a stamped name: a taken target comes back to
// the caller as EEXIST.
int CopyAsNew(const QString& source, const QString& target, const Cancelled& cancelled) {
    if (const int error = MakePath(FolderOf(target)))
        return error;
    return copyWith(FileCopy::Placement::AtomicNew, source, target, cancelled);
}

namespace {

// Copies a walked folder into its target, each file by the rule; target folders get their times back on the way out.
class FolderCopy : public TreeWalker::Visitor {
public:
    FolderCopy(const QString& source, const QString& target, FileRule rule, const Cancelled& cancelled,
               QList<Failure>& failures)
        : m_source(FileName::encode(source)), m_target(target), m_rule(rule), m_cancelled(cancelled),
          m_failures(failures) {}

    // A folder that cannot be made is listed as one failure under its own name.
    bool enterFolder(const TreeWalker::Item& folder) override {
        const QString to = targetOf(folder.path);
        if (const int error = MakePath(to)) {
            m_failures.append({FileName::decode(folder.path), to, error});
            return false;
        }
        return true;
    }
    void leaveFolder(const TreeWalker::Item& folder) override {
        // Writing into a folder moved its times: put them back from the innermost folder out.
        FileCopy::setTimesAt(AT_FDCWD, FileName::encode(targetOf(folder.path)), folder.st.st_atim, folder.st.st_mtim);
    }
    // Returns true whatever happened, so one failed file is only noted; a cancel is told through
    // stopRequested.
    bool file(const TreeWalker::Item& item) override {
        if (stopRequested())
            return true;
        const QString path = FileName::decode(item.path);
        const QString copy = targetOf(item.path);
        const int error = m_rule(path, copy, m_cancelled);
        // A copy broken off by the user's cancel is not a failure and stays out of the list.
        if (error && error != ECANCELED)
            m_failures.append({path, copy, error});
        return true;
    }
    bool stopRequested() override { return m_cancelled && m_cancelled(); }

private:
    // With source /data/in and target /mnt/out, /data/in/x/a.txt gives /mnt/out/x/a.txt, and the
    // source itself gives the target. The cut is made in bytes, as m_source is measured in bytes,
    // and only the rest is decoded.
    QString targetOf(const QByteArray& path) const { return m_target + FileName::decode(path.mid(m_source.size())); }

    const QByteArray m_source;
    const QString m_target;
    const FileRule m_rule;
    // This and the failure list are references: both must outlive the walk.
    const Cancelled& m_cancelled;
    QList<Failure>& m_failures;
};

} // namespace

bool CopyFolder(const QString& source, const QString& target, FileRule rule, const QStringList& excluded,
                const Cancelled& cancelled, QList<Failure>& failures) {
    // The caller's list may already hold failures of earlier folders; only those added here decide
    // the result.
    const qsizetype failedBefore = failures.size();
    TreeWalker walker;
    for (const QString& folder : excluded)
        walker.exclude(folder);
    FolderCopy copy(source, target, rule, cancelled, failures);
    // A folder that cannot be read leaves nothing to copy; what failed to copy is in the failures.
    walker.walk(source, copy);
    // A cancelled walk is incomplete, so it returns false even when no failure was listed.
    if (cancelled && cancelled())
        return false;
    return failures.size() == failedBefore;
}

bool StoreCopyTimes(TDateTime taskId, TDateTime time) {
    // The key is copied out because the task pointer holds only under the lock; the registry is
    // written after the lock is released.
    QString key;
    {
        std::lock_guard guard(JobListLock);
        JOBNODE* task = FindJobById(taskId);
        if (!task || !task->Incremental)
            return true;
        task->LastSyncTime = time;
        task->LastIncrementalTime = time;
        key = JobKeyPath(*task);
    }
    try {
        Registry registry;
        // A key that is gone belongs to a task deleted meanwhile: it is not brought back with two values.
        if (!registry.openKey(key, false))
            return true;
        registry.writeDateTime(QStringLiteral("LastIncrementalTime"), time);
        registry.writeDateTime(QStringLiteral("LastSyncTime"), time);
    } catch (const RegistryError&) {
        // The times in the task list have already changed at this point and stay so.
        Dialogs::errorNotice(Wording[127]);
        return false;
    }
    return true;
}

QString LogTag(const QString& taskName) {
    return IsSyncConditionName(taskName) ? QStringLiteral("Sync") : taskName;
}

void LogFailure(const QString& taskName, const Failure& failure) {
    ReportError(LogTag(taskName), failure.source + QStringLiteral(" could not be copied to ") + failure.target,
                ReportSystemError | ReportWriteLog, failure.error);
}

// errno is read straight after the call; nothing that could change it may come between.
int MakePath(const QString& folder) {
    return FileTree::makePath(FileName::encode(folder)) ? 0 : errno;
}

// Compares text only. The character after the folder must be a slash, so /a/bc is not below /a/b;
// it exists, because path is longer than folder here. An empty folder contains nothing.
bool IsBelowOrSame(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return false;
    if (path == folder)
        return true;
    return path.startsWith(folder) && (folder.endsWith(QLatin1Char('/')) || path.at(folder.size()) == '/');
}

// "a.tar.gz" gives "a.tar" and ".gz"; ".profile" stays whole. The point goes with the extension,
// so joining both parts always restores the name.
std::pair<QString, QString> SplitExtension(const QString& fileName) {
    const qsizetype point = fileName.lastIndexOf(QLatin1Char('.'));
    if (point <= 0)
        return {fileName, QString()};
    return {fileName.left(point), fileName.mid(point)};
}

// Both "/a.txt" and a name without any slash give "/".
QString FolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Without a slash lastIndexOf gives -1, so the text is taken from 0, the whole name.
QString NameOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace qk::ChangedFiles
