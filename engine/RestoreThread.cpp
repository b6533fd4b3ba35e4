#include "engine/RestoreThread.h"

#include "core/AppContext.h"
#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "core/Wording.h"
#include "engine/ArchiveJob.h"
#include "engine/Crypto.h"
#include "engine/JobFiles.h"
#include "engine/SevenZipArchiver.h"
#include "engine/SevenZipCodes.h"
#include "engine/SourceList.h"
#include "platform/FileCopy.h"
#include "platform/FileName.h"
#include "platform/FileTree.h"

#include <QDir>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

const QString kRestoredFolder = QStringLiteral("Restored Files QM");

// Folders in which removable drives are mounted: a missing folder right inside one of them is a drive that is not
// plugged in, and the original place of an item on it must not be made up on the system disk.
bool isMountParent(const QByteArray& folder) {
    const QList<QByteArray> parts = folder.split('/');
    if (folder == "/media" || folder == "/mnt" || folder == "/run/media")
        return true;
    return (parts.size() == 3 && parts[1] == "media") ||
           (parts.size() == 4 && parts[1] == "run" && parts[2] == "media");
}

int openFolder(int at, const QByteArray& name, int follow) {
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
}

// What the path is on disk (S_IFMT bits), following links unless told not to; 0 when there is nothing there.
mode_t kindOf(const QString& path, bool followLinks = true) {
    struct stat st;
    const QByteArray native = FileName::encode(path);
    return (followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) == 0 ? st.st_mode & S_IFMT
                                                                                                   : 0;
}

// The folder's real path, links resolved; empty when it cannot be had.
QString realPath(const QString& path) {
    const QByteArray real = FileTree::realPath(FileName::encode(path));
    return real.isEmpty() ? QString() : FileName::decode(real);
}

} // namespace

restoreThread::restoreThread(std::shared_ptr<RestoreSink> sink) : m_sink(std::move(sink)) {}

restoreThread::~restoreThread() = default;

QString restoreThread::RunFolderOf(const BackupHistoryRecord& record) {
    return RunFolderPath(SourceList::resolveSpecialName(record.Destination), record.TaskName, record.RunTime);
}

bool restoreThread::InsideRunFolder(const QString& folder, const BackupHistoryRecord& record) {
    const QString run = QDir::cleanPath(QDir::current().absoluteFilePath(RunFolderOf(record)));
    const QString chosen = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    if (chosen == run || chosen.startsWith(run + QLatin1Char('/')))
        return true;
    // The same folder reached through a link.
    const QString realRun = realPath(run);
    const QString realChosen = realPath(chosen);
    return !realRun.isEmpty() && !realChosen.isEmpty() &&
           (realChosen == realRun || realChosen.startsWith(realRun + QLatin1Char('/')));
}

void restoreThread::Pause(bool paused) {
    {
        std::lock_guard lock(m_pauseMutex);
        m_paused = paused;
    }
    m_pauseChanged.notify_all();
    std::lock_guard lock(m_jobMutex);
    if (m_job)
        SevenZipPause(*m_job, paused);
}

void restoreThread::CancelExtraction() {
    std::lock_guard lock(m_jobMutex);
    if (m_job)
        SevenZipCancel(*m_job);
}

void restoreThread::CancelRestore() {
    Terminate();
    Pause(false);
    CancelExtraction();
}

bool restoreThread::waitWhilePaused() {
    std::unique_lock lock(m_pauseMutex);
    m_pauseChanged.wait(lock, [this] { return !m_paused || Terminated(); });
    return !Terminated();
}

QString restoreThread::ProcessedLine() const {
    const int processed = m_processed;
    const int failed = m_failed;
    const quint32 fileCount = m_expectedItems;
    if (appContext().LanguageIndex == 5)
        return QStringLiteral("%1 %2 %3 %4 %5 %6 / %7 %8")
            .arg(Wording[306])
            .arg(processed)
            .arg(Wording[307])
            .arg(Wording[23])
            .arg(fileCount)
            .arg(Wording[33])
            .arg(failed);
    // Files left as they were were not updated, whether skipped or kept.
    return QStringLiteral("%1(%2 Skipped, %3 Updated) / %4 %5, %6 %7")
        .arg(processed)
        .arg(m_skipped.load())
        .arg(processed - m_kept - m_skipped)
        .arg(fileCount)
        .arg(Wording[23])
        .arg(failed)
        .arg(Wording[33]);
}

void restoreThread::showProcessed() {
    if (m_sink)
        m_sink->showProcessed(ProcessedLine());
}

void restoreThread::addBytes(quint64 bytes) {
    const quint64 done = m_bytesDone += bytes;
    const quint64 total = m_expectedBytes;
    const int percent = done >= total ? 100 : percentOf(qint64(done), qint64(total));
    if (percent != m_percent) {
        m_percent = percent;
        if (m_sink)
            m_sink->showPercent(percent);
    }
}

void restoreThread::Execute() {
    // What a restore killed with the program left behind.
    RemoveWorkLeftovers(WorkKind::Copy);
    RemoveWorkLeftovers(WorkKind::Extract);
    m_expectedItems = ChosenCopyRecord.FileCount;
    m_expectedBytes = ChosenCopyRecord.TotalSize;
    // Real-time copying counts what it adds to a plain run in the run's record after the record was chosen: the
    // record as it is now tells what the folder holds.
    if (!ChosenCopyRecord.Compressed)
        for (const HistoryFile& file : HistoryFilesOf(ChosenCopyRecord.TaskId))
            if (file.record.RunTime == ChosenCopyRecord.RunTime && !file.record.Compressed) {
                m_expectedItems = file.record.FileCount;
                m_expectedBytes = file.record.TotalSize;
                break;
            }
    const QString runFolder = RunFolderOf(ChosenCopyRecord);
    if (ChosenCopyRecord.Compressed)
        restoreArchive(runFolder);
    else
        restorePlain(runFolder);
    if (m_status != 0)
        showError();
    else
        finish();
}

void restoreThread::restoreArchive(const QString& runFolder) {
    const bool encrypted = ChosenCopyRecord.Encrypted;
    const QString archive = runFolder + (encrypted ? QStringLiteral("/backup.enc") : QStringLiteral("/backup.7z"));
    if (kindOf(archive) != S_IFREG) {
        m_status = 1;
        return;
    }
    // The archive engine refuses links below the folder it unpacks into; the restored-files folder is that folder.
    if (!ToOriginalPlace) {
        const QString restored = QDir::cleanPath(TargetFolder) + QLatin1Char('/') + kRestoredFolder;
        if (kindOf(restored, false) == S_IFLNK) {
            reportFolder({-1, ELOOP, FileName::encode(restored)});
            m_status = 3;
            return;
        }
    }
    ArchiveJob job(ArchiveJob::Kind::Restore, this);
    job.setExisting(DuplicateMode == Skip        ? ArchiveJob::Existing::Skip
                    : DuplicateMode == Overwrite ? ArchiveJob::Existing::Overwrite
                                                 : ArchiveJob::Existing::KeepNewer);
    {
        std::lock_guard lock(m_jobMutex);
        m_job = &job;
        if (m_paused)
            SevenZipPause(job, true);
        if (Terminated())
            SevenZipCancel(job);
    }
    showProcessed();
    const bool ok = SevenZipExtract(archive, ToOriginalPlace ? QStringLiteral("0") : TargetFolder,
                                    encrypted ? ChosenCopyRecord.PasswordDigest : QString(), job);
    {
        std::lock_guard lock(m_jobMutex);
        m_job = nullptr;
    }
    if (!ok && !Terminated())
        m_status = 3;
}

void restoreThread::restorePlain(const QString& runFolder) {
    if (kindOf(runFolder) != S_IFDIR) {
        m_status = 1;
        return;
    }
    m_root = FileName::encode(QDir::cleanPath(runFolder));
    if (!ToOriginalPlace)
        m_destRoot = FileName::encode(QDir::cleanPath(TargetFolder) + QLatin1Char('/') + kRestoredFolder);
    showProcessed();
    TreeWalker walker;
    // What is restored into a folder never becomes part of the walk.
    if (!ToOriginalPlace)
        walker.exclude(FileName::decode(m_destRoot));
    m_copyPlace.emplace(WorkKind::Copy);
    walker.walk(FileName::decode(m_root), *this);
    // The restore's folder is free as soon as the walk ends, though the window keeps the restore.
    m_copyPlace.reset();
    for (const DestFolder& folder : m_dest)
        if (folder.fd >= 0)
            ::close(folder.fd);
    m_dest.clear();
    if (!Terminated())
        checkCompleteness();
}

// The record keeps how many items the run copied and their bytes: what the run folder lacks of them was lost or cut
// short on the backup drive, and the restore is not complete.
void restoreThread::checkCompleteness() {
    const quint32 expected = m_expectedItems;
    const QString run = FileName::decode(m_root);
    if (m_itemsSeen < expected) {
        m_failed += int(expected - m_itemsSeen);
        ReportError(TaskName,
                    QStringLiteral("%1 of the %2 files of this backup are missing from %3")
                        .arg(expected - m_itemsSeen)
                        .arg(expected)
                        .arg(run),
                    ReportWriteLog);
    } else if (m_bytesSeen < m_expectedBytes) {
        ++m_failed;
        ReportError(TaskName,
                    QStringLiteral("The files of this backup hold %1 of the %2 bytes it recorded: a file in %3 is "
                                   "cut short")
                        .arg(m_bytesSeen)
                        .arg(m_expectedBytes)
                        .arg(run),
                    ReportWriteLog);
    } else {
        return;
    }
    showProcessed();
}

bool restoreThread::stopRequested() {
    return !waitWhilePaused();
}

// The first folder of the destination: / for the original place, else <chosen folder>/Restored Files QM, made when
// missing. The chosen folder itself may be a link (the user picked it); below it nothing is.
restoreThread::DestFolder restoreThread::openDestinationRoot() {
    DestFolder root{-1, 0, m_destRoot};
    if (ToOriginalPlace) {
        root.fd = openFolder(AT_FDCWD, "/", 0);
    } else {
        const QByteArray chosen = FileName::encode(QDir::cleanPath(TargetFolder));
        int fd = openFolder(AT_FDCWD, chosen, 0);
        if (fd < 0 && errno == ENOENT && FileTree::makePath(chosen))
            fd = openFolder(AT_FDCWD, chosen, 0);
        if (fd >= 0) {
            root.fd = openFolderIn({fd, 0, chosen}, kRestoredFolder.toUtf8());
            ::close(fd);
        }
    }
    if (root.fd < 0)
        root.error = errno ? errno : EACCES;
    return root;
}

// Opens (making it when missing) the folder name inside parent, never through a symbolic link: below a chosen folder
// a link in the way is refused, as is one at the original place that this restore made itself. A link the user keeps
// at the original place leads on to its folder, as it does for the user.
int restoreThread::openFolderIn(const DestFolder& parent, const QByteArray& name) {
    int fd = openFolder(parent.fd, name, O_NOFOLLOW);
    if (fd >= 0)
        return fd;
    if (errno == ENOENT) {
        if (ToOriginalPlace && isMountParent(parent.path.isEmpty() ? QByteArray("/") : parent.path)) {
            errno = ENODEV;
            return -1;
        }
        if (::mkdirat(parent.fd, name.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        return openFolder(parent.fd, name, O_NOFOLLOW);
    }
    struct stat st;
    if (::fstatat(parent.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return -1;
    if (ToOriginalPlace && !m_madeLinks.contains(parent.path + '/' + name))
        return openFolder(parent.fd, name, 0);
    errno = ELOOP;
    return -1;
}

bool restoreThread::enterFolder(const TreeWalker::Item& folder) {
    if (folder.path == m_root) {
        m_dest.push_back(openDestinationRoot());
        if (m_dest.back().fd < 0)
            reportFolder(m_dest.back());
        return true;
    }
    const DestFolder& parent = m_dest.back();
    DestFolder dest{-1, parent.error, parent.path + '/' + folder.name};
    if (parent.fd >= 0) {
        dest.fd = openFolderIn(parent, folder.name);
        if (dest.fd < 0) {
            dest.error = errno ? errno : EACCES;
            reportFolder(dest);
        }
    }
    // Its files are still walked: each fails and is counted on its own.
    m_dest.push_back(std::move(dest));
    return true;
}

void restoreThread::reportFolder(const DestFolder& folder) {
    if (folder.error == ELOOP)
        ReportError(TaskName,
                    QStringLiteral("Nothing is restored through the symbolic link ") + FileName::decode(folder.path),
                    ReportWriteLog);
    else
        ReportError(TaskName, FileName::decode(folder.path), ReportSystemError | ReportWriteLog, folder.error);
}

void restoreThread::leaveFolder(const TreeWalker::Item& folder) {
    const DestFolder dest = std::move(m_dest.back());
    m_dest.pop_back();
    if (dest.fd < 0)
        return;
    if (folder.path != m_root && !Terminated()) {
        const struct timespec times[2] = {folder.st.st_atim, folder.st.st_mtim};
        ::futimens(dest.fd, times);
    }
    ::close(dest.fd);
}

bool restoreThread::keepExisting(const struct stat& item, int folder, const QByteArray& name, bool isFile) {
    struct stat existing;
    if (DuplicateMode == Overwrite || folder < 0 ||
        ::fstatat(folder, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(existing.st_mode))
        return false;
    const bool skipped = DuplicateMode == Skip;
    if (!skipped && !ExistingIsAsNew(existing.st_mtim.tv_sec, item.st_mtim.tv_sec))
        return false;
    if (!isFile)
        return true;
    ++m_processed;
    ++(skipped ? m_skipped : m_kept);
    showProcessed();
    addBytes(quint64(item.st_size));
    return true;
}

bool restoreThread::file(const TreeWalker::Item& file) {
    ++m_itemsSeen;
    m_bytesSeen += quint64(file.st.st_size);
    const DestFolder& to = m_dest.back();
    const QString source = FileName::decode(file.path);
    if (m_sink)
        m_sink->showStatus(FileName::decode(to.path + '/' + file.name));
    if (keepExisting(file.st, to.fd, file.name, true))
        return true;
    int error = to.error;
    if (to.fd >= 0) {
        FileCopy::Options options;
        options.placement = FileCopy::Placement::AtomicReplace;
        options.stop = [this] { return !waitWhilePaused(); };
        options.copied = [this](qint64 bytes) { addBytes(quint64(bytes)); };
        // The work file is made beside the target, in its folder, and renamed over it when complete.
        error = m_copyPlace->setFolder(to.path.isEmpty() ? QByteArray("/") : to.path);
        const FileCopy::Result result =
            error ? FileCopy::Result{error} : FileCopy::copyAt(file.folder, file.name, to.fd, file.name, options);
        if (result.ok()) {
            ++m_processed;
            showProcessed();
            return true;
        }
        // A cancelled file left its target as it was and is not counted.
        if (Terminated())
            return true;
        error = result.error;
    }
    ++m_failed;
    ReportError(TaskName, source, ReportSystemError | ReportWriteLog, error);
    showProcessed();
    return false;
}

bool restoreThread::link(const TreeWalker::Item& link) {
    ++m_itemsSeen;
    const DestFolder& to = m_dest.back();
    if (keepExisting(link.st, to.fd, link.name, false))
        return true;
    QByteArray target(qsizetype(link.st.st_size) + 1, '\0');
    const ssize_t size = ::readlinkat(link.folder, link.name.constData(), target.data(), size_t(target.size()));
    int error = size < 0 ? errno : size >= target.size() ? ENAMETOOLONG : 0;
    if (error == 0 && to.fd < 0)
        error = to.error;
    if (error == 0) {
        target.truncate(size);
        error = placeLinkAt(to.fd, link.name, target);
    }
    if (error == 0) {
        m_madeLinks.insert(to.path + '/' + link.name);
        FileCopy::setTimesAt(to.fd, link.name, link.st.st_atim, link.st.st_mtim);
        return true;
    }
    ++m_failed;
    ReportError(TaskName, FileName::decode(link.path), ReportSystemError | ReportWriteLog, error);
    showProcessed();
    return false;
}

void restoreThread::unreadable(const QString& path, int error) {
    ReportError(TaskName, path, ReportSystemError | ReportWriteLog, error);
}

void restoreThread::sZipCurrentExtraFileName(const QString& fileName, qint64) {
    if (m_sink)
        m_sink->showStatus(fileName);
}

void restoreThread::sZipMessage(int, const QString& message, const QString& fileName) {
    if (m_sink && !Terminated())
        m_sink->showProcessed(fileName.isEmpty() ? message : message + QStringLiteral(" -- ") + fileName);
}

void restoreThread::sZipPlaced(const QString&, qint64, Placed how) {
    ++m_processed;
    if (how == Placed::Skipped)
        ++m_skipped;
    else if (how == Placed::Kept)
        ++m_kept;
    showProcessed();
}

void restoreThread::sZipNotPlaced(const QString& fileName, const QString& why) {
    ++m_failed;
    ReportError(TaskName, fileName + QStringLiteral(" - ") + why, ReportWriteLog);
    showProcessed();
}

void restoreThread::showPercent(int percent) {
    if (m_sink)
        m_sink->showPercent(percent);
}

void restoreThread::showError() {
    m_outcome = m_status == 1 ? Outcome::NotFound : Outcome::ExtractFailed;
    if (m_sink)
        m_sink->showStatus(Wording[33]);
    ReportError(TaskName, Wording[m_status == 1 ? 161 : 176], ReportWriteLog);
}

void restoreThread::finish() {
    int entry = 241;
    if (Terminated()) {
        m_outcome = Outcome::Cancelled;
        entry = 177;
    } else if (m_failed > 0) {
        m_outcome = Outcome::WithErrors;
        entry = 178;
    } else {
        m_outcome = Outcome::Done;
    }
    if (m_sink) {
        m_sink->showStatus(entry == 241 ? Wording[79] : Wording[entry]);
        if (entry == 241)
            m_sink->showPercent(100);
    }
    WriteEventLog(TaskName, Wording[entry]);
}

} // namespace qk
