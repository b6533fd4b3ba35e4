/*
 * Copies a regular file by way of a temporary one and reports failures as errno values. copyFile
 * checks the source, creates the work file, lets copyData fill it, sets its mode and times, closes
 * it and moves it to the target name. One error variable carries the first failure past the
 * remaining steps to the cleanup at the end. copyFolderTimes stands apart and changes nothing but
 * times.
 */
#include "platform/AtomicFileCopy.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qk::AtomicFileCopy {

namespace {

const QString kWorkPrefix = QStringLiteral(".qk-copy-");
// One mebibyte, which also bounds how much is copied between two questions to the cancel callback.
constexpr size_t kChunk = size_t(1) << 20;

// Owns one descriptor, with -1 for none. Copying is forbidden because two owners would close the
// same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// "a/b" gives "a", "/b" gives "/", and "b" gives ".".
QByteArray folderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. On false,
// errno still holds the cause for the caller.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The kernel copies within and across filesystems where it can; plain reads and writes otherwise.
int copyData(int from, int to, qint64 size, const Cancelled& cancelled) {
    qint64 left = size;
    bool kernelCopy = true;
    while (left > 0 && kernelCopy) {
        if (cancelled && cancelled())
            return ECANCELED;
        // The null offsets make the call move both files' own positions, so the plain loop below
        // can take over in mid-file.
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, size_t(std::min<qint64>(left, kChunk)), 0);
        if (n > 0) {
            left -= n;
        } else if (n == 0) {
            break; // the file shrank while it was copied: what is there is the copy
        } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
            kernelCopy = false;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    // Still true when all bytes are copied, the source ended early or the size was 0. The fallback
    // below reads to the end of the file instead of counting down left.
    if (kernelCopy)
        return 0;
    std::vector<char> buffer(kChunk);
    for (;;) {
        if (cancelled && cancelled())
            return ECANCELED;
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (!writeAll(to, buffer.data(), size_t(n)))
            return errno;
    }
}

// Moves the finished work file to its name without replacing anything: the atomic rename where the filesystem
// offers it, else a hard link, else a check right before a plain rename.
int placeWithoutReplacing(const QByteArray& work, const QByteArray& target) {
    if (::renameat2(AT_FDCWD, work.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // link fails when the target exists, so it cannot replace anything. Removing the work name
    // then leaves the file under its target name alone.
    if (::link(work.constData(), target.constData()) == 0) {
        ::unlink(work.constData());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // lstat looks at the name itself, so a dangling symbolic link counts as existing too.
    struct stat st;
    if (::lstat(target.constData(), &st) == 0)
        return EEXIST;
    return ::rename(work.constData(), target.constData()) == 0 ? 0 : errno;
}

int checkSource(const Fd& fd, struct stat& st) {
    // When the open failed, errno is still the one open set, so no call that could change it may
    // come between the open and this check.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

} // namespace

int copyFile(const QString& source, const QString& target, Mode mode, const Cancelled& cancelled) {
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    // O_NOFOLLOW makes the open fail on a symbolic link. O_NONBLOCK keeps it from waiting on a
    // pipe without a writer, which checkSource then refuses as not a regular file.
    const Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st;
    if (const int error = checkSource(in, st))
        return error;
    // Spares a useless copy when the target is already there. placeWithoutReplacing decides again
    // at the end, since the target may appear meanwhile.
    if (mode == Mode::FailIfExists) {
        struct stat existing;
        if (::lstat(to.constData(), &existing) == 0)
            return EEXIST;
    }
    // mkostemp writes the chosen name over the X's, so work holds the real name afterwards. Using
    // the target's folder keeps the final rename within one filesystem.
    QByteArray work = folderOf(to) + '/' + QFile::encodeName(kWorkPrefix) + "XXXXXX";
    Fd out(::mkostemp(work.data(), O_CLOEXEC));
    if (out.get() < 0)
        return errno;
    int error = copyData(in.get(), out.get(), st.st_size, cancelled);
    if (!error) {
        // Filesystems without permission bits (FAT) refuse this; the copy is good all the same.
        ::fchmod(out.get(), st.st_mode & 07777 & ~mode_t(S_ISUID | S_ISGID));
        // Set after the data, because each write moves the modification time. futimens expects the
        // access time first.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0)
            error = errno;
    }
    // close can report a write error that was held back until now. release gives up ownership
    // first, so the destructor does not close the number again.
    if (!error && ::close(out.release()) != 0)
        error = errno;
    if (!error) {
        if (mode == Mode::Replace)
            error = ::rename(work.constData(), to.constData()) == 0 ? 0 : errno;
        else
            error = placeWithoutReplacing(work, to);
    }
    if (error)
        ::unlink(work.constData());
    return error;
}

bool isWorkFileName(const QString& fileName) {
    return fileName.startsWith(kWorkPrefix);
}

void copyFolderTimes(const QString& source, const QString& target) {
    struct stat st;
    if (::lstat(QFile::encodeName(source).constData(), &st) != 0)
        return;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace qk::AtomicFileCopy
