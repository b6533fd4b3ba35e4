/*
 * Copies a folder tree or a single file below a target root, counting and reporting what becomes
 * of the items. CopyTree() passes itself to the walker, whose callbacks enter and leave folders
 * and copy files and links. Open target folders are stacked in m_targets, so items are written by
 * name relative to a descriptor. File contents go through copyFileAt(), shared by file() and
 * CopyFileChunked(). A full destination sets m_destinationFull, which makes stopRequested() answer
 * true from then on.
 */
#include "engine/TreeCopy.h"

#include "core/Log.h"
#include "core/ShellHelpers.h"
#include "engine/SystemFolders.h"
#include "platform/FileName.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

const QString kCopyFailTag = QStringLiteral("DEBUG_CopyFail");

// Creates the folder and its missing parents; folders made here are private until their own mode is copied.
bool makePath(const QByteArray& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder that is already there.
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makePath(path.left(slash)))
        return false;
    // EEXIST is no failure when a folder is there by now: something else may have made it between
    // the first stat and this call.
    return ::mkdir(path.constData(), 0700) == 0 ||
           (errno == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode));
}

// Links are refused unless the caller passes 0, which is done for the paths that lead to a copy's
// top folders. Below those, a link in place of a folder would lead the copy out of its tree.
int openFolder(int at, const QByteArray& name, int follow = O_NOFOLLOW) {
    return ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
}

// The source could not be read because another program holds it or the user may not read it, or it went away
// or stopped being a regular file since its folder was listed: reported and passed over, the run goes on.
bool sourceNotReadable(const FileCopy::Result& result) {
    const int error = result.error;
    if (result.step == FileCopy::Step::OpenSource)
        return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY || error == ENOENT ||
               error == ELOOP;
    return result.step == FileCopy::Step::StatSource && error == EINVAL;
}

const char* stepTag(FileCopy::Step step) {
    switch (step) {
    case FileCopy::Step::OpenSource:
        return "SrcInvalidHandle";
    case FileCopy::Step::StatSource:
        return "GetFileTimeFail";
    case FileCopy::Step::OpenTarget:
        return "DstInvalidHandle";
    case FileCopy::Step::Read:
        return "Read From Src Fail";
    case FileCopy::Step::SetTimes:
        return "NotsetFileTime";
    default:
        return "Write to Dst Fail";
    }
}

QByteArray nameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

} // namespace

TreeCopy::TreeCopy(const TreeWalker& walker, Hooks& hooks, Counters& counters, Options options)
    : m_walker(walker), m_hooks(hooks), m_counters(counters), m_options(std::move(options)) {}

TreeCopy::~TreeCopy() = default;

bool TreeCopy::CopyTree(const QString& entry, const QString& targetRoot) {
    m_root = FileName::encode(QDir::cleanPath(targetRoot));
    // Only a target of "/" still ends in a slash after cleaning. It becomes empty, so that joining
    // a path that starts with a slash does not double it.
    if (m_root.endsWith('/'))
        m_root.chop(1);
    const QByteArray path = FileName::encode(QDir::cleanPath(entry));
    // The part of the source path that targetOf() drops. With /home/a/docs and the root /mnt/b, a
    // sync run cuts 7 characters and writes to /mnt/b/docs; other runs cut nothing and write to
    // /mnt/b/home/a/docs.
    m_cut = m_options.syncRun ? std::max<qsizetype>(path.lastIndexOf('/'), 0) : 0;
    m_topFolder = true;
    m_failed = false;
    struct stat st;
    // A single file brings no enterFolder() call, so its target folder is made and opened here,
    // for file() to find on the stack.
    if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && !m_walker.isExcluded(entry)) {
        const QByteArray folder = folderOf(targetOf(path));
        const int opened = makePath(folder) ? openFolder(AT_FDCWD, folder, 0) : -1;
        if (opened < 0) {
            report(FileName::decode(folder), errno);
            return false;
        }
        m_targets.push_back(opened);
    }
    const bool walked = m_walker.walk(entry, *this);
    // Closes what no leaveFolder() call has taken off the stack, such as the folder opened above
    // for a single file.
    for (const int fd : m_targets)
        ::close(fd);
    m_targets.clear();
    return walked && !m_failed;
}

QByteArray TreeCopy::targetOf(const QByteArray& path) const {
    return m_root + path.mid(m_cut);
}

// The top folder is made by its full path with missing parents, and may be reached through a link.
// Deeper folders are made and opened by name inside the parent's descriptor, so a rename further
// up does not redirect them. A folder that exists already is reused.
bool TreeCopy::enterFolder(const TreeWalker::Item& folder) {
    const bool top = m_topFolder;
    m_topFolder = false;
    int opened = -1;
    if (top) {
        const QByteArray target = targetOf(folder.path);
        if (makePath(target))
            opened = openFolder(AT_FDCWD, target, 0);
    } else if (::mkdirat(targetFolder(), folder.name.constData(), 0700) == 0 || errno == EEXIST) {
        // Something else of that name (a file, a link) is not a folder to write into: the open refuses it.
        opened = openFolder(targetFolder(), folder.name);
    }
    if (opened < 0) {
        const int error = errno == ELOOP ? ENOTDIR : errno;
        // destinationRefused() reports a full destination itself, so only other errors are
        // reported here.
        if (!destinationRefused(error, targetOf(folder.path)))
            report(FileName::decode(targetOf(folder.path)), error);
        m_failed = true;
        return false;
    }
    m_targets.push_back(opened);
    return true;
}

// The mode replaces the private one given at creation; the mask drops the file type and keeps the
// set-id and sticky bits. Working on the open descriptor, the times can still be set when the new
// mode denies the user access.
void TreeCopy::leaveFolder(const TreeWalker::Item& folder) {
    // Its own files are in place now, so the folder's mode and times can be set without being changed again.
    const int target = m_targets.back();
    m_targets.pop_back();
    ::fchmod(target, folder.st.st_mode & 07777);
    const struct timespec times[2] = {folder.st.st_atim, folder.st.st_mtim};
    ::futimens(target, times);
    ::close(target);
}

bool TreeCopy::file(const TreeWalker::Item& item) {
    const QString source = FileName::decode(item.path);
    m_hooks.fileStarted(source, quint64(item.st.st_size));
    // When the entry itself is the file, the walker gives no folder descriptor and the name may be
    // a whole path, so the target name is cut from the target path. Such an entry is also the one
    // case where a source link is followed.
    const bool entry = item.folder == AT_FDCWD;
    const QByteArray target = entry ? nameOf(targetOf(item.path)) : item.name;
    // A kept target counts as success but adds to no counter; fileEnded() still has to match the
    // fileStarted() above.
    if (keepsNewerTarget(targetFolder(), target, item.st)) {
        m_hooks.fileEnded();
        return true;
    }
    const FileResult result =
        copyFileAt(item.folder, item.name, targetFolder(), folderOf(targetOf(item.path)), target, entry);
    bool ok = true;
    if (result.outcome == Outcome::Copied) {
        ++m_counters.copiedFiles;
        ++m_counters.storedItems;
        struct stat st;
        // The size is read from the target, since the source may have changed after it was listed.
        if (::fstatat(targetFolder(), target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            m_counters.storedBytes += quint64(st.st_size);
    } else if (result.outcome == Outcome::Failed && destinationRefused(result.error, targetOf(item.path))) {
        ok = false;
        ++m_counters.failedFiles;
    } else {
        WriteEventLog(kCopyFailTag, QString::fromLatin1(result.reason));
        WriteEventLog(kCopyFailTag, source);
        // A denied source leaves the result true and failedFiles as it was, and is reported even
        // in a silent run.
        if (result.outcome == Outcome::Denied) {
            report(source, result.error);
        } else {
            ok = false;
            ++m_counters.failedFiles;
            // A copy broken off by a stop request also arrives here as failed; it is counted but
            // not reported as an error.
            if (!m_options.silent && !m_hooks.stopRequested())
                report(source, result.error);
        }
    }
    m_hooks.fileEnded();
    return ok;
}

bool TreeCopy::link(const TreeWalker::Item& item) {
    const int target = targetFolder();
    // The spare byte shows a link text that grew since it was listed: with 10 bytes listed the
    // buffer holds 11, and a read that fills all 11 may be cut short, so it is refused.
    QByteArray destination(qsizetype(item.st.st_size) + 1, '\0');
    const ssize_t size =
        ::readlinkat(item.folder, item.name.constData(), destination.data(), size_t(destination.size()));
    bool ok = size >= 0 && size < destination.size();
    if (ok && keepsNewerTarget(target, item.name, item.st))
        return true;
    if (ok) {
        destination.truncate(size);
        struct stat st;
        // symlinkat does not replace an existing name, so a sync run removes the old file or link
        // first. A folder of that name is left alone, and the call below then fails.
        if (m_options.syncRun &&
            !(::fstatat(target, item.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)))
            ::unlinkat(target, item.name.constData(), 0);
        ok = ::symlinkat(destination.constData(), target, item.name.constData()) == 0;
    }
    if (!ok) {
        const int error = errno;
        const QString source = FileName::decode(item.path);
        ++m_counters.failedFiles;
        if (destinationRefused(error, targetOf(item.path)))
            return false;
        WriteEventLog(kCopyFailTag, source);
        if (!m_options.silent)
            report(source, error);
        return false;
    }
    FileCopy::setTimesAt(target, item.name, item.st.st_atim, item.st.st_mtim);
    // A link counts as an item but adds nothing to storedBytes.
    ++m_counters.copiedFiles;
    ++m_counters.storedItems;
    return true;
}

void TreeCopy::systemFolder(const QString& path) {
    ReportError(m_options.taskName, SystemFolders::skippedText(path), ReportWriteLog);
}

void TreeCopy::unreadable(const QString& path, int error) {
    report(path, error);
}

// A folder the user may not read, or one that went away since its parent was listed, is passed over like such a
// file: reported, and the rest of the run counts.
bool TreeCopy::passOverFolder(int error) {
    return error == EACCES || error == EPERM || error == ENOENT;
}

// A full destination answers at once, without waiting out a pause. Otherwise the stop is asked for
// after the pause, so one requested meanwhile is seen.
bool TreeCopy::stopRequested() {
    if (m_destinationFull)
        return true;
    m_hooks.waitWhilePaused();
    return m_hooks.stopRequested();
}

bool TreeCopy::destinationRefused(int error, const QByteArray& target) {
    if (!FileCopy::isDestinationFull(error))
        return false;
    // Only the first such error is reported. CopyTree() does not clear the flag, so it also holds
    // for later entries copied with this object.
    if (!m_destinationFull)
        ReportError(m_options.taskName, FileName::decode(target), ReportSystemError | ReportWriteLog, error);
    m_destinationFull = true;
    m_failed = true;
    return true;
}

bool TreeCopy::keepsNewerTarget(int targetFolder, const QByteArray& targetName, const struct stat& source) const {
    struct stat st;
    if (!m_options.newerOnly || ::fstatat(targetFolder, targetName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISDIR(st.st_mode))
        return false;
    const auto ns = [](const struct timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; };
    // Equal times keep the target. A source of 5 s gives 5000000000: a target of the same value
    // stays, one of 4.9 s (4900000000) is copied over.
    return ns(st.st_mtim) >= ns(source.st_mtim);
}

void TreeCopy::report(const QString& path, int error) const {
    ReportError(m_options.taskName, path, ReportSystemError | ReportWriteLog, error);
}

// Copies one file outside a walk, opening both folders itself and not following a source link.
// Bytes are counted through copyFileAt(), but the file and item counters stay untouched and no
// start or end is announced.
TreeCopy::FileResult TreeCopy::CopyFileChunked(const QByteArray& source, const QByteArray& target) {
    const int sourceFolder = openFolder(AT_FDCWD, folderOf(source), 0);
    const int targetFolder = openFolder(AT_FDCWD, folderOf(target), 0);
    const FileResult result =
        copyFileAt(sourceFolder, nameOf(source), targetFolder, folderOf(target), nameOf(target), false);
    if (result.reason)
        WriteEventLog(kCopyFailTag, QString::fromLatin1(result.reason));
    for (const int fd : {sourceFolder, targetFolder})
        if (fd >= 0)
            ::close(fd);
    return result;
}

TreeCopy::FileResult TreeCopy::copyFileAt(int sourceFolder, const QByteArray& sourceName, int targetFolder,
                                          const QByteArray& targetPath, const QByteArray& targetName,
                                          bool followSource) {
    const char* stopReason = nullptr;
    FileCopy::Options options;
    options.placement = m_options.syncRun ? FileCopy::Placement::AtomicReplace : FileCopy::Placement::New;
    options.followSourceLink = followSource;
    options.io = m_options.io;
    // A forced close is tested before the wait, so it does not have to sit out a pause first. The
    // comma runs the wait and then lets stopRequested() alone decide. The reason is kept for the
    // result built after the copy.
    options.stop = [&] {
        if (m_options.syncRun && m_hooks.forceClosed())
            stopReason = "ForceCloseDoSync";
        else if (m_hooks.waitWhilePaused(), m_hooks.stopRequested())
            stopReason = "Terminate";
        return stopReason != nullptr;
    };
    // Bytes are added as they are handed over, so copiedBytes can include those of a file that
    // fails later, unlike storedBytes.
    options.copied = [this](qint64 bytes) {
        m_counters.copiedBytes += quint64(bytes);
        m_hooks.bytesCopied(quint64(bytes));
    };
    // A sync run's work file is made beside its target: noted while it is written, for a run killed with the program.
    if (m_options.syncRun)
        if (const int refused = m_workPlace.setFolder(targetPath))
            return {Outcome::Failed, refused, "WorkNote"};
    const FileCopy::Result copied = FileCopy::copyAt(sourceFolder, sourceName, targetFolder, targetName, options);
    if (copied.ok())
        return {};
    const char* reason = copied.step == FileCopy::Step::Stopped ? stopReason : stepTag(copied.step);
    // This choice decides in file() whether the run counts as failed: denied passes the file over,
    // failed does not.
    return {sourceNotReadable(copied) ? Outcome::Denied : Outcome::Failed, copied.error, reason};
}

} // namespace qk
