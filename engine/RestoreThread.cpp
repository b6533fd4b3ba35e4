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

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

const QString kRestoredFolder = QStringLiteral("Restored Files QM");

bool exists(const QByteArray& path, struct stat* st = nullptr) {
    struct stat local;
    return ::lstat(path.constData(), st ? st : &local) == 0;
}

// Folders in which removable drives are mounted: a missing folder right inside one of them is a drive that is not
// plugged in, and the original place of an item on it must not be made up on the system disk.
bool isMountParent(const QByteArray& folder) {
    const QList<QByteArray> parts = folder.split('/');
    if (folder == "/media" || folder == "/mnt" || folder == "/run/media")
        return true;
    return (parts.size() == 3 && parts[1] == "media") || (parts.size() == 4 && parts[1] == "run" && parts[2] == "media");
}

// True when making the folder would create a drive's mount folder.
bool wouldCreateDrive(const QByteArray& folder) {
    QByteArray path;
    for (const QByteArray& part : folder.split('/')) {
        if (part.isEmpty())
            continue;
        const QByteArray parent = path.isEmpty() ? QByteArray("/") : path;
        path += '/' + part;
        if (!exists(path))
            return isMountParent(parent);
    }
    return false;
}

bool makeFolder(const QByteArray& folder, bool originalPlace) {
    if (originalPlace && wouldCreateDrive(folder)) {
        errno = ENODEV;
        return false;
    }
    if (QDir().mkpath(QFile::decodeName(folder)))
        return true;
    if (errno == 0)
        errno = EACCES;
    return false;
}

} // namespace

restoreThread::restoreThread(std::shared_ptr<RestoreSink> sink) : m_sink(std::move(sink)) {}

restoreThread::~restoreThread() = default;

QString restoreThread::RunFolderOf(const BackupHistoryRecord& record) {
    return RunFolderPath(SourceList::resolveSpecialName(record.Destination), record.TaskName, record.RunTime);
}

bool restoreThread::InsideRunFolder(const QString& folder, const BackupHistoryRecord& record) {
    const QString run = QDir::cleanPath(QFileInfo(RunFolderOf(record)).absoluteFilePath());
    const QString chosen = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (chosen == run || chosen.startsWith(run + QLatin1Char('/')))
        return true;
    // The same folder reached through a link.
    const QString realRun = QFileInfo(run).canonicalFilePath();
    const QString realChosen = QFileInfo(chosen).canonicalFilePath();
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
    const quint32 fileCount = ChosenCopyRecord.FileCount;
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
    const quint64 total = ChosenCopyRecord.TotalSize;
    const int percent = done >= total ? 100 : percentOf(qint64(done), qint64(total));
    if (percent != m_percent) {
        m_percent = percent;
        if (m_sink)
            m_sink->showPercent(percent);
    }
}

void restoreThread::Execute() {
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
    if (!QFileInfo(archive).isFile()) {
        m_status = 1;
        return;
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
    if (!QFileInfo(runFolder).isDir()) {
        m_status = 1;
        return;
    }
    m_root = QFile::encodeName(QDir::cleanPath(runFolder));
    if (!ToOriginalPlace)
        m_destRoot = QFile::encodeName(QDir::cleanPath(TargetFolder) + QLatin1Char('/') + kRestoredFolder);
    showProcessed();
    TreeWalker walker;
    // What is restored into a folder never becomes part of the walk.
    if (!ToOriginalPlace)
        walker.exclude(QFile::decodeName(m_destRoot));
    walker.walk(QFile::decodeName(m_root), *this);
}

QByteArray restoreThread::destinationOf(const QByteArray& itemPath) const {
    // <run>/<path without its leading slash>
    const QByteArray relative = itemPath.mid(m_root.size());
    return ToOriginalPlace ? relative : m_destRoot + relative;
}

bool restoreThread::stopRequested() {
    return !waitWhilePaused();
}

bool restoreThread::enterFolder(const TreeWalker::Item& folder) {
    if (folder.path == m_root)
        return true;
    const QByteArray dest = destinationOf(folder.path);
    struct stat st;
    if (exists(dest, &st) && S_ISDIR(st.st_mode))
        return true;
    // Its files are still walked: each fails and is counted on its own.
    if (!makeFolder(dest, ToOriginalPlace))
        ReportError(TaskName, QFile::decodeName(dest), ReportSystemError | ReportWriteLog, errno);
    return true;
}

void restoreThread::leaveFolder(const TreeWalker::Item& folder) {
    if (folder.path == m_root || Terminated())
        return;
    FileCopy::setTimesAt(AT_FDCWD, destinationOf(folder.path), folder.st.st_atim, folder.st.st_mtim);
}

bool restoreThread::keepExisting(const struct stat& item, const QByteArray& dest, bool isFile) {
    struct stat existing;
    if (DuplicateMode == Overwrite || !exists(dest, &existing) || S_ISDIR(existing.st_mode))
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
    const QByteArray dest = destinationOf(file.path);
    const QString source = QFile::decodeName(file.path);
    if (m_sink)
        m_sink->showStatus(QFile::decodeName(dest));
    if (keepExisting(file.st, dest, true))
        return true;
    const QByteArray parent = dest.left(dest.lastIndexOf('/'));
    int error = 0;
    if (!parent.isEmpty() && !exists(parent) && !makeFolder(parent, ToOriginalPlace))
        error = errno;
    if (error == 0) {
        FileCopy::Options options;
        options.placement = FileCopy::Placement::AtomicReplace;
        options.stop = [this] { return !waitWhilePaused(); };
        options.copied = [this](qint64 bytes) { addBytes(quint64(bytes)); };
        const FileCopy::Result result = FileCopy::copyAt(file.folder, file.name, AT_FDCWD, dest, options);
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
    const QByteArray dest = destinationOf(link.path);
    if (keepExisting(link.st, dest, false))
        return true;
    QByteArray target(PATH_MAX, '\0');
    const ssize_t size = ::readlinkat(link.folder, link.name.constData(), target.data(), target.size());
    int error = size < 0 ? errno : 0;
    if (error == 0) {
        target.truncate(size);
        const QByteArray parent = dest.left(dest.lastIndexOf('/'));
        JobFiles files;
        if (!parent.isEmpty() && !exists(parent) && !makeFolder(parent, ToOriginalPlace))
            error = errno;
        else if (files.placeLink(target, dest) != SevenZipCode::Success)
            error = errno ? errno : EIO;
        files.commit();
    }
    if (error == 0) {
        FileCopy::setTimesAt(AT_FDCWD, dest, link.st.st_atim, link.st.st_mtim);
        return true;
    }
    ReportError(TaskName, QFile::decodeName(link.path), ReportSystemError | ReportWriteLog, error);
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
