#include "engine/TreeCopy.h"

#include "core/ShellHelpers.h"
#include "core/Log.h"
#include "engine/SystemFolders.h"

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
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makePath(path.left(slash)))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 ||
           (errno == EEXIST && ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode));
}

bool isDirectory(const QByteArray& path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The source could not be read because another program holds it or the user may not read it, or it went away
// since its folder was listed: reported and passed over, the run goes on.
bool sourceNotReadable(int error) {
    return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY || error == ENOENT;
}

// A failure that copy_file_range gives for files it cannot copy in the kernel; plain reads and writes can.
bool kernelCopyUnsupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}

bool isWriteError(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

void setTimes(const QByteArray& path, const struct stat& st, int flags = 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, path.constData(), times, flags);
}

// The process's file-creation mask, read while the program is still single-threaded.
mode_t readUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
const mode_t kUmask = readUmask();

// The mode to create a copy with: its own when the mask leaves it whole (no later chmod needed), else private.
mode_t creationMode(mode_t wanted) {
    return (wanted & 0200) && (wanted & ~kUmask) == wanted ? wanted : mode_t(0600);
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

TreeCopy::TreeCopy(const TreeWalker& walker, Hooks& hooks, Counters& counters, Options options)
    : m_walker(walker), m_hooks(hooks), m_counters(counters), m_options(std::move(options)) {}

TreeCopy::~TreeCopy() = default;

bool TreeCopy::CopyTree(const QString& entry, const QString& targetRoot) {
    m_root = QFile::encodeName(QDir::cleanPath(targetRoot));
    if (m_root.endsWith('/'))
        m_root.chop(1);
    const QByteArray path = QFile::encodeName(QDir::cleanPath(entry));
    m_cut = m_options.syncRun ? std::max<qsizetype>(path.lastIndexOf('/'), 0) : 0;
    m_topFolder = true;
    m_failed = false;
    struct stat st;
    if (::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && !m_walker.isExcluded(entry)) {
        const QByteArray target = targetOf(path);
        const QByteArray folder = target.left(target.lastIndexOf('/'));
        if (!makePath(folder)) {
            report(QFile::decodeName(folder), errno);
            return false;
        }
    }
    const bool walked = m_walker.walk(entry, *this);
    return walked && !m_failed;
}

QByteArray TreeCopy::targetOf(const QByteArray& path) const {
    return m_root + path.mid(m_cut);
}

bool TreeCopy::enterFolder(const TreeWalker::Item& folder) {
    const QByteArray target = targetOf(folder.path);
    const bool top = m_topFolder;
    m_topFolder = false;
    const bool made =
        top ? makePath(target) : (::mkdir(target.constData(), 0700) == 0 || (errno == EEXIST && isDirectory(target)));
    if (!made) {
        report(QFile::decodeName(target), errno);
        m_failed = true;
    }
    return made;
}

void TreeCopy::leaveFolder(const TreeWalker::Item& folder) {
    // Its own files are in place now, so the folder's mode and times can be set without being changed again.
    const QByteArray target = targetOf(folder.path);
    ::chmod(target.constData(), folder.st.st_mode & 07777);
    setTimes(target, folder.st);
}

bool TreeCopy::file(const TreeWalker::Item& item) {
    const QString source = QFile::decodeName(item.path);
    m_hooks.fileStarted(source, quint64(item.st.st_size));
    const FileResult result = CopyFileChunked(item.path, targetOf(item.path));
    bool ok = true;
    if (result.outcome == Outcome::Copied) {
        ++m_counters.copiedFiles;
    } else {
        WriteEventLog(kCopyFailTag, source);
        if (result.outcome == Outcome::Denied) {
            report(source, result.error);
        } else {
            ok = false;
            ++m_counters.failedFiles;
            if (!m_options.silent && !m_hooks.stopRequested())
                report(source, result.error);
        }
    }
    m_hooks.fileEnded();
    return ok;
}

bool TreeCopy::link(const TreeWalker::Item& item) {
    const QByteArray target = targetOf(item.path);
    QByteArray destination(qsizetype(item.st.st_size) + 1, '\0');
    const ssize_t size = ::readlink(item.path.constData(), destination.data(), size_t(destination.size()));
    bool ok = size >= 0 && size < destination.size();
    if (ok) {
        destination.truncate(size);
        if (m_options.syncRun && !isDirectory(target))
            ::unlink(target.constData());
        ok = ::symlink(destination.constData(), target.constData()) == 0;
    }
    if (!ok) {
        const int error = errno;
        const QString source = QFile::decodeName(item.path);
        WriteEventLog(kCopyFailTag, source);
        ++m_counters.failedFiles;
        if (!m_options.silent)
            report(source, error);
        return false;
    }
    setTimes(target, item.st, AT_SYMLINK_NOFOLLOW);
    ++m_counters.copiedFiles;
    return true;
}

void TreeCopy::systemFolder(const QString& path) {
    ReportError(m_options.taskName, SystemFolders::skippedText(path), ReportWriteLog);
}

void TreeCopy::unreadable(const QString& path, int error) {
    report(path, error);
}

bool TreeCopy::stopRequested() {
    m_hooks.waitWhilePaused();
    return m_hooks.stopRequested();
}

void TreeCopy::report(const QString& path, int error) const {
    ReportError(m_options.taskName, path, ReportSystemError | ReportWriteLog, error);
}

TreeCopy::FileResult TreeCopy::fail(const char* reason, int error) {
    WriteEventLog(kCopyFailTag, QString::fromLatin1(reason));
    return {Outcome::Failed, error};
}

TreeCopy::FileResult TreeCopy::CopyFileChunked(const QByteArray& source, const QByteArray& target) {
    const int src = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (src < 0) {
        const int error = errno;
        FileResult result = fail("SrcInvalidHandle", error);
        if (sourceNotReadable(error))
            result.outcome = Outcome::Denied;
        return result;
    }
    struct stat st;
    if (::fstat(src, &st) != 0) {
        const int error = errno;
        ::close(src);
        return fail("GetFileTimeFail", error);
    }
    const mode_t wanted = st.st_mode & 07777;
    const mode_t created = creationMode(wanted);
    // A sync run writes beside the target and replaces it only with a complete copy.
    QByteArray written = target;
    int dst;
    if (m_options.syncRun) {
        const qsizetype slash = target.lastIndexOf('/');
        // The work-file prefix that the watchers pass over, so a watched destination sees only complete files.
        written = target.left(slash + 1) + ".qk-copy-XXXXXX";
        dst = ::mkostemp(written.data(), O_CLOEXEC);
    } else {
        dst = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created);
    }
    if (dst < 0) {
        const int error = errno;
        ::close(src);
        return fail("DstInvalidHandle", error);
    }
    if (st.st_size > kChunkSize)
        ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileResult result;
    m_lastError = 0;
    qint64 copied = 0;
    if (!copyChunks(src, dst, copied)) {
        result = {Outcome::Failed, m_lastError};
    } else if (copied != st.st_size && ::fstat(src, &st) != 0) {
        // A file that changed while it was copied gets the times it has now, matching what was copied.
        result = fail("GetFileTimeFail", errno);
    } else {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(dst, times) != 0)
            result = fail("NotsetFileTime", errno);
        // Filesystems without Unix modes refuse this; the copy is complete all the same.
        if (m_options.syncRun || created != wanted)
            ::fchmod(dst, wanted);
    }
    if (::close(dst) != 0 && result.outcome == Outcome::Copied)
        result = fail("Write to Dst Fail", errno);
    ::close(src);
    if (result.outcome == Outcome::Copied && m_options.syncRun &&
        ::rename(written.constData(), target.constData()) != 0)
        result = fail("Write to Dst Fail", errno);
    if (result.outcome != Outcome::Copied)
        ::unlink(written.constData());
    return result;
}

bool TreeCopy::copyChunks(int source, int target, qint64& copied) {
    bool readWrite = m_useReadWrite;
    for (;;) {
        if (m_options.syncRun && m_hooks.forceClosed()) {
            fail("ForceCloseDoSync", 0);
            return false;
        }
        m_hooks.waitWhilePaused();
        qint64 written = 0;
        if (!readWrite) {
            const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, size_t(kKernelCopyBytes), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && kernelCopyUnsupported(errno)) {
                m_useReadWrite = m_useReadWrite || errno == ENOSYS;
                readWrite = true;
                continue;
            }
            if (n < 0) {
                m_lastError = errno;
                fail(isWriteError(errno) ? "Write to Dst Fail" : "Read From Src Fail", errno);
                return false;
            }
            written = n;
            // Files whose size the kernel does not know (generated files) give nothing here at once: read them.
            if (written == 0 && copied == 0)
                readWrite = true;
        }
        if (readWrite && !readWriteChunk(source, target, written))
            return false;
        if (written == 0)
            return true;
        copied += written;
        m_counters.copiedBytes += quint64(written);
        m_hooks.bytesCopied(quint64(written));
        if (m_hooks.stopRequested()) {
            fail("Terminate", 0);
            m_lastError = ECANCELED;
            return false;
        }
    }
}

bool TreeCopy::readWriteChunk(int source, int target, qint64& written) {
    if (!m_buffer)
        m_buffer = std::make_unique<char[]>(size_t(kChunkSize));
    ssize_t n;
    do {
        n = ::read(source, m_buffer.get(), size_t(kChunkSize));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        m_lastError = errno;
        fail("Read From Src Fail", errno);
        return false;
    }
    if (!writeAll(target, m_buffer.get(), n)) {
        m_lastError = errno;
        fail("Write to Dst Fail", errno);
        return false;
    }
    written = n;
    return true;
}

} // namespace qk
