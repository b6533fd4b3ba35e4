#include "engine/BackupThread.h"

#include "core/AppContext.h"
#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/SyncNames.h"
#include "core/Wording.h"
#include "engine/BackupArchiveSink.h"
#include "engine/Crypto.h"
#include "engine/DestinationSpace.h"
#include "engine/HistoryRecord.h"
#include "engine/OldCopies.h"
#include "engine/SourceList.h"
#include "engine/SystemFolders.h"
#include "engine/WorkLeftovers.h"
#include "platform/Clock.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"
#include "platform/FolderListing.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace qk {

std::atomic<bool> ScheduleMsgClosed{false};
backupThread* RunningBackupThread = nullptr;

namespace {

// One run at a time; a task's steps run under it.
std::mutex g_backupLock;

const QString kLineEnd = QStringLiteral("\r\n");
constexpr auto kPausePoll = std::chrono::milliseconds(50);

bool isFolder(const QString& path) {
    return !path.isEmpty() && FileTree::isFolder(FileName::encode(path));
}

// Every entry of the folder, hidden ones too, as full paths.
QStringList entriesOf(const QString& folder) {
    QStringList paths;
    for (const FolderEntry& entry : FolderListing::entries(folder))
        paths.append(folder + QLatin1Char('/') + entry.name);
    return paths;
}

// The run's own work must never copy itself: entries outside the destination never enter it, entries inside it
// never enter the folder the task's runs are written to.
QString excludedFor(const QString& entry, const QString& destination, const QString& runRoot) {
    return SourceList::isAtOrBelow(entry, destination) ? runRoot : destination;
}

class SystemFolderReporter : public TreeWalker::Visitor {
public:
    explicit SystemFolderReporter(QString tag) : m_tag(std::move(tag)) {}
    bool file(const TreeWalker::Item&) override { return true; }
    void systemFolder(const QString& path) override {
        ReportError(m_tag, SystemFolders::skippedText(path), ReportWriteLog);
    }
    void unreadable(const QString& path, int error) override {
        ReportError(m_tag, path, ReportSystemError | ReportWriteLog, error);
    }

private:
    QString m_tag;
};

} // namespace

backupThread::backupThread(std::shared_ptr<BackupSink> sink) : m_sink(std::move(sink)) {
    FreeOnTerminate = true;
    if (!m_sink)
        m_sink = std::make_shared<BackupSink>();
}

backupThread::~backupThread() = default;

bool backupThread::IsSafeTaskName(const QString& name) {
    // A control character (a line break above all) would split the log lines that carry the name.
    const bool control = std::any_of(name.cbegin(), name.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !control;
}

void backupThread::Pause(bool paused) {
    m_paused = paused;
    std::lock_guard lock(m_archiveLock);
    if (m_archive)
        SevenZipPause(*m_archive, paused);
}

void backupThread::CancelCompression() {
    std::lock_guard lock(m_archiveLock);
    if (m_archive)
        SevenZipCancel(*m_archive);
}

void backupThread::CancelRun() {
    m_paused = false;
    // Terminate first: an archive job that starts after this sees the flag and never runs.
    Terminate();
    CancelCompression();
    std::lock_guard lock(m_archiveLock);
    if (m_archive)
        SevenZipPause(*m_archive, false);
}

void backupThread::Execute() {
    runTask();
    while (!Terminated() && takeQueuedTask()) {
        runTask();
        if (!Silent)
            m_sink->nextTaskStarted();
    }
    m_sink->runEnded();
}

// The next queued task becomes the running task, on the GUI thread, where the progress window reads it.
bool backupThread::takeQueuedTask() {
    bool taken = false;
    const bool ran = Synchronize([&] {
        const std::optional<JOBNODE*> next = appContext().RunQueue.pop();
        if (!next || !*next)
            return;
        CopyJob(RunningJob, **next);
        CopyJob(Task, RunningJob);
        taken = true;
    });
    if (!ran || !taken)
        return false;
    Task.LastIncrementalTime = Task.LastBackupTime;
    Task.LastSyncTime = Task.LastBackupTime;
    return true;
}

void backupThread::runTask() {
    std::lock_guard lock(g_backupLock);
    m_ran = false;
    m_summaryPending = false;
    m_percent = -1;
    m_counters = {};
    m_incompleteFolder.clear();
    // A task is a sync task by its reserved name, whatever run was asked for last.
    m_syncRun = IsSyncConditionName(Task.Name);
    // A sync run replaces files through work files beside them: those of a run killed with the program go first.
    if (m_syncRun)
        RemoveWorkLeftovers(WorkKind::Copy);
    CheckFreeSpace();
    RunCurrentJob();
    WriteLatestTask();
    m_lastResult = Task.Result;
}

void backupThread::CheckFreeSpace() {
    m_destination = QDir::cleanPath(SourceList::resolveSpecialName(Task.DestinationFile));
    m_destinationMissing = !isFolder(m_destination);
    quint64 free = 0;
    const bool known = !m_destinationMissing && DestinationSpace::freeBytes(m_destination, free);
    if (!known)
        free = std::numeric_limits<quint64>::max();
    const quint64 total = quint64(std::max<qint64>(Task.TotalSize, 0));
    m_noSpace = free < total;
    m_sink->freeSpaceChecked(Task.Name, total, known, free, !m_noSpace);
    if (m_noSpace)
        WriteEventLog(Task.Name, Wording[242]);
}

void backupThread::RunCurrentJob() {
    if (m_noSpace) {
        m_sink->taskEnded();
        m_summary = QStringLiteral("Not enough space !!!");
        Task.Result = JobFailed;
        SetJobLastBackup(Task.Id, Task.LastBackupTime, JobFailed);
        m_noSpace = false;
        return;
    }
    if (!Task.SourceFile.isEmpty())
        RunBackup();
}

void backupThread::RunBackup() {
    m_ran = true;
    m_runTime = Clock::Now();
    Task.LastBackupTime = m_runTime;
    const QString taskFolder = m_destination + QLatin1Char('/') + Task.Name;
    bool failed = true;
    if (!IsSafeTaskName(Task.Name)) {
        ReportError(Task.Name, QStringLiteral("The task name cannot be used as a folder name."), ReportWriteLog);
    } else if (m_destinationMissing) {
        ReportError(Task.Name, Task.DestinationFile, ReportSystemError | ReportWriteLog, ENOENT);
    } else if (!Terminated()) {
        if (!m_syncRun)
            removeLeftovers(taskFolder);
        // Taken before the new run folder exists, so it holds only the older copies.
        const QStringList oldCopies = Task.RemoveOld && isFolder(taskFolder) ? entriesOf(taskFolder) : QStringList();
        const QString runRoot = m_syncRun ? m_destination : taskFolder;
        const QString runFolder = m_syncRun ? m_destination : taskFolder + QLatin1Char('/') + RunFolderName(m_runTime);
        const QString workFolder =
            m_syncRun ? m_destination : taskFolder + QLatin1Char('/') + RunWorkFolderName(m_runTime);
        const QStringList work = workList();
        struct stat st;
        // A folder of the run's name is another run's: it is neither used nor ever removed by this one.
        if (!m_syncRun && ::lstat(FileName::encode(runFolder).constData(), &st) == 0) {
            ReportError(Task.Name, runFolder, ReportSystemError | ReportWriteLog, EEXIST);
        } else {
            failed = !(Task.Compress ? runArchive(work, workFolder, runRoot)
                                     : runPlainCopy(work, workFolder, m_destination, runRoot));
        }
        if (Terminated())
            failed = true;
        failed = failed || !completeRunFolder(workFolder, runFolder) || !WriteHistoryRecord();
        if (!failed && !oldCopies.isEmpty())
            RemoveOldCopies(Task, taskFolder, oldCopies);
    }
    const QString text = failed ? (Terminated() ? Wording[160] : Wording[159])
                                : (m_syncRun ? QStringLiteral("Sync Completed") : Wording[158]);
    Task.Result = failed ? JobFailed : JobSucceeded;
    if (!failed)
        setPercent(100);
    // A sync pair's times tell the catch-up at the next start what is copied already: a first run cut short must
    // leave them, or the items it never reached would be passed over for good.
    if (!(m_syncRun && failed))
        SetJobLastBackup(Task.Id, m_runTime, Task.Result);
    WriteEventLog(Task.Name, text);
    if (!Terminated()) {
        m_sink->taskEnded();
        if (!Silent) {
            m_summary += Task.Name + QStringLiteral(" - ") + text + kLineEnd;
            if (!m_recordError.isEmpty())
                m_summary += m_recordError + kLineEnd;
            m_summaryPending = appContext().RunQueue.empty();
        }
    }
}

bool backupThread::makeRunFolder(const QString& runFolder) {
    if (m_syncRun)
        return true;
    const QByteArray native = FileName::encode(runFolder);
    const QString parent = runFolder.left(runFolder.lastIndexOf(QLatin1Char('/')));
    const QByteArray nativeParent = FileName::encode(parent);
    if (::mkdir(nativeParent.constData(), 0700) != 0 && !isFolder(parent)) {
        ReportError(Task.Name, parent, ReportSystemError | ReportWriteLog, errno);
        return false;
    }
    if (::mkdir(native.constData(), 0700) != 0) {
        // A folder of the same name is another run's: it is neither used nor ever removed by this one.
        ReportError(Task.Name, runFolder, ReportSystemError | ReportWriteLog, errno);
        return false;
    }
    m_incompleteFolder = runFolder;
    return true;
}

bool backupThread::runArchive(const QStringList& work, const QString& runFolder, const QString& runRoot) {
    const QString archive = runFolder + (Task.Encrypt ? QStringLiteral("/backup.enc") : QStringLiteral("/backup.7z"));
    const QString password = Task.Encrypt ? Task.EncryptKey : QString();
    // An empty digest is no password: the archive would be written unencrypted under an encrypted name.
    if (Task.Encrypt && password.isEmpty()) {
        ReportError(Task.Name,
                    Wording[129] + QStringLiteral(" - ") + JobIdText(Task.Id) + QStringLiteral(" : EncryptKey"),
                    ReportWriteLog);
        return false;
    }
    if (Task.Encrypt)
        m_sink->showStatus(Wording[173]);
    if (!makeRunFolder(runFolder))
        return false;
    QStringList sources;
    SystemFolderReporter reporter(Task.Name);
    for (const QString& entry : work) {
        TreeWalker walker;
        walker.exclude(excludedFor(entry, m_destination, runRoot));
        sources += walker.narrowed({entry}, reporter);
    }
    BackupArchiveSink progress(*m_sink, Task.Name);
    ArchiveJob job(ArchiveJob::Kind::Backup, &progress);
    {
        std::lock_guard lock(m_archiveLock);
        if (Terminated())
            return false;
        if (m_paused)
            SevenZipPause(job, true);
        m_archive = &job;
    }
    const bool ok = SevenZipCompress(sources, archive, password, Task.FileCount, job);
    std::lock_guard lock(m_archiveLock);
    m_archive = nullptr;
    return ok;
}

bool backupThread::runPlainCopy(const QStringList& work, const QString& runFolder, const QString& destination,
                                const QString& runRoot) {
    if (!makeRunFolder(runFolder))
        return false;
    const bool twoWay = isTwoWayRun();
    const QString second = twoWay ? QDir::cleanPath(SourceList::resolveSpecialName(Task.SecondDestination)) : QString();
    TreeCopy::Options options{Task.Name, m_syncRun, Silent, Io, twoWay};
    bool ok = true;
    for (int i = 0; i < work.size(); ++i) {
        const QString& entry = work.at(i);
        const bool toSecond = twoWay && i >= m_firstOfSecond;
        if (SystemFolders::isSystemPath(entry)) {
            ReportError(Task.Name, SystemFolders::skippedText(entry), ReportWriteLog);
            continue;
        }
        TreeWalker walker;
        // A sync entry never carries the folder it is copied into along with it (a pair nested in itself).
        walker.exclude(m_syncRun ? (toSecond ? second : destination) : excludedFor(entry, destination, runRoot));
        TreeCopy copy(walker, *this, m_counters, options);
        if (!copy.CopyTree(entry, toSecond ? second : runFolder))
            ok = false;
        if (copy.DestinationFull())
            return false;
        if (Terminated())
            return false;
    }
    return ok;
}

// Only a two-way sync task sends the right folder's entries back into its left folder, whatever else waits in the
// queue behind it.
bool backupThread::isTwoWayRun() const {
    return m_syncRun && Task.Name == kDualSyncNameCondition && !Task.SecondDestination.isEmpty();
}

// The left folder's entries are expanded apart from the right folder's, so an entry the expansion leaves out can
// never move an entry of one folder over to the other folder's side.
QStringList backupThread::workList() {
    if (!isTwoWayRun()) {
        m_firstOfSecond = std::numeric_limits<int>::max();
        return SourceList::expand(Task.SourceFile, m_syncRun);
    }
    const QStringList entries = SourceList::entries(Task.SourceFile);
    const qsizetype leftCount = std::clamp<qsizetype>(qsizetype(Task.DualSyncFirstCount) + 1, 0, entries.size());
    QString left;
    QString right;
    for (qsizetype i = 0; i < entries.size(); ++i)
        (i < leftCount ? left : right) += entries.at(i) + kLineEnd;
    QStringList work = SourceList::expand(left, true);
    m_firstOfSecond = int(work.size());
    work += SourceList::expand(right, true);
    return work;
}

// A crashed or killed run of this task left its work folder (and the archive engine's work inside it).
void backupThread::removeLeftovers(const QString& taskFolder) {
    QStringList leftovers;
    for (const QString& path : entriesOf(taskFolder))
        if (IsRunWorkFolderName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)))
            leftovers.append(path);
    if (!leftovers.isEmpty())
        DeleteFilesToRecycleBin(leftovers, false);
}

// The run's data goes to the drive before the run folder takes its dated name, and the name before the record.
bool backupThread::completeRunFolder(const QString& workFolder, const QString& runFolder) {
    int error = FileCopy::flushFileSystem(workFolder, Io);
    if (!error && !m_syncRun) {
        if (::renameat2(AT_FDCWD, FileName::encode(workFolder).constData(), AT_FDCWD,
                        FileName::encode(runFolder).constData(), RENAME_NOREPLACE) != 0) {
            error = errno;
            ReportError(Task.Name, runFolder, ReportSystemError | ReportWriteLog, error);
            return false;
        }
        m_incompleteFolder.clear();
        error = FileCopy::flushFileSystem(runFolder, Io);
    }
    if (error)
        ReportError(Task.Name, m_syncRun ? m_destination : workFolder, ReportSystemError | ReportWriteLog, error);
    return error == 0;
}

bool backupThread::WriteHistoryRecord() {
    m_recordError.clear();
    BackupHistoryRecord record = HistoryRecordOf(Task, m_runTime);
    // A plain run's record tells what its folder holds, which the restore checks the folder against; the count
    // taken before the run also holds files the run passed over or that changed since.
    if (!Task.Compress && !m_syncRun) {
        record.FileCount = m_counters.storedItems;
        record.TotalSize = m_counters.storedBytes;
    }
    int error = 0;
    if (qk::WriteHistoryRecord(record, &error))
        return true;
    // The copy is complete, but a run without its record can never be restored: the run does not count as done.
    const QString path = HistoryFilePath(record.TaskId, record.RunTime, record.Compressed, record.Encrypted);
    const QString text = QStringLiteral("The record of this backup could not be written: ") + path;
    ReportError(Task.Name, text, ReportSystemError | ReportWriteLog, error);
    m_recordError = QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(" -- ") + text;
    return false;
}

void backupThread::WriteLatestTask() {
    if (m_syncRun)
        return;
    LatestTaskValues values;
    values.Name = Task.Name;
    values.LastBackupTime = Task.LastBackupTime;
    values.DestinationFile = Task.DestinationFile;
    values.Result = Task.Result;
    values.LastIncrementalTime = Task.LastBackupTime;
    values.LastSyncTime = Task.LastSyncTime;
    qk::WriteLatestTask(values);
}

bool backupThread::stopRequested() {
    return Terminated();
}

void backupThread::waitWhilePaused() {
    while (m_paused && !Terminated())
        std::this_thread::sleep_for(kPausePoll);
}

bool backupThread::forceClosed() {
    return ScheduleMsgClosed;
}

void backupThread::fileStarted(const QString& source, quint64 size) {
    if (Silent)
        return;
    m_sink->showFile(source, size, 0);
    m_sink->showCounts(m_counters.copiedFiles, Task.FileCount, m_counters.failedFiles);
}

void backupThread::bytesCopied(quint64 bytes) {
    Q_UNUSED(bytes);
    const quint64 total = quint64(std::max<qint64>(Task.TotalSize, 0));
    const quint64 done = m_counters.copiedBytes;
    setPercent(done >= total ? 100 : TProgressCallback::percentOf(qint64(done), qint64(total)));
}

void backupThread::fileEnded() {
    if (!Silent)
        m_sink->showCounts(m_counters.copiedFiles, Task.FileCount, m_counters.failedFiles);
}

void backupThread::setPercent(int percent) {
    if (percent == m_percent)
        return;
    m_percent = percent;
    m_sink->showPercent(percent);
}

} // namespace qk
