#include "platform/FileCopy.h"

#include "platform/FileName.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk::FileCopy {

namespace {

const QByteArray kWorkPrefix = QByteArrayLiteral(".qk-copy-");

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
    void reset(int fd) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The process's file-creation mask, read while the program is still single-threaded.
mode_t readUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}
const mode_t kUmask = readUmask();

// A copy made in place is created with its own mode when the mask leaves it whole (no later chmod needed).
mode_t creationMode(mode_t wanted) {
    return (wanted & 0200) && (wanted & ~kUmask) == wanted ? wanted : mode_t(0600);
}

// The set-id bits stay only on a copy that keeps the source's owner, as cp does.
mode_t copyMode(const struct stat& st) {
    mode_t mode = st.st_mode & 07777;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        mode &= ~mode_t(S_ISUID | S_ISGID);
    return mode;
}

// A failure that copy_file_range gives for files it cannot copy in the kernel; plain reads and writes can.
bool kernelCopyUnsupported(int error) {
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM;
}

// Errors of copy_file_range that belong to the target rather than the source.
bool isWriteError(int error) {
    return isDestinationFull(error) || error == EFBIG || error == EIO;
}

DataIo g_systemIo;

class DataCopy {
public:
    DataCopy(int from, int to, const Options& options)
        : m_from(from), m_to(to), m_options(options), m_io(options.io ? *options.io : g_systemIo) {}

    // Copies [offset, end) (end < 0: to the end of the file, however far it grew meanwhile).
    Result range(off_t offset, off_t end) {
        while (end < 0 || offset < end) {
            if (m_options.stop && m_options.stop())
                return {ECANCELED, Step::Stopped};
            const qint64 want = end < 0 ? kKernelCopyBytes : std::min<qint64>(end - offset, kKernelCopyBytes);
            ssize_t n = -1;
            if (!m_readWrite) {
                loff_t in = offset;
                loff_t out = offset;
                n = m_io.copyRange(m_from, &in, m_to, &out, size_t(want));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && kernelCopyUnsupported(errno)) {
                    m_readWrite = true;
                    continue;
                }
                if (n < 0)
                    return {errno, isWriteError(errno) ? Step::Write : Step::Read};
                // Files whose size the kernel does not know (generated files) give nothing here at once: read them.
                if (n == 0 && offset == 0 && end < 0) {
                    m_readWrite = true;
                    continue;
                }
            } else {
                const Result read = readWrite(offset, std::min<qint64>(want, kChunkSize), n);
                if (!read.ok())
                    return read;
            }
            if (n == 0)
                return {};
            offset += n;
            if (m_options.copied)
                m_options.copied(n);
        }
        return {};
    }

private:
    Result readWrite(off_t offset, qint64 want, ssize_t& moved) {
        if (!m_buffer)
            m_buffer = std::make_unique<char[]>(size_t(kChunkSize));
        do {
            moved = m_io.readAt(m_from, m_buffer.get(), size_t(want), offset);
        } while (moved < 0 && errno == EINTR);
        if (moved < 0)
            return {errno, Step::Read};
        for (ssize_t done = 0; done < moved;) {
            const ssize_t n = m_io.writeAt(m_to, m_buffer.get() + done, size_t(moved - done), offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return {errno, Step::Write};
            done += n;
        }
        return {};
    }

    const int m_from;
    const int m_to;
    const Options& m_options;
    DataIo& m_io;
    bool m_readWrite = false;
    std::unique_ptr<char[]> m_buffer;
};

// A file with fewer blocks than its size holds holes: only its data extents are copied, and the copy is given the
// source's length at the end, so the holes stay holes on the target.
Result copyData(int from, int to, const struct stat& st, const Options& options) {
    DataCopy data(from, to, options);
    if (st.st_size == 0 || qint64(st.st_blocks) * 512 >= st.st_size)
        return data.range(0, -1);
    off_t offset = 0;
    for (;;) {
        const off_t start = ::lseek(from, offset, SEEK_DATA);
        if (start < 0 && errno == ENXIO)
            break; // a hole up to the end
        if (start < 0)
            return offset == 0 ? data.range(0, -1) : Result{errno, Step::Read};
        const off_t end = ::lseek(from, start, SEEK_HOLE);
        if (end < 0)
            return {errno, Step::Read};
        if (options.copied && start > offset)
            options.copied(start - offset);
        if (const Result r = data.range(start, end); !r.ok())
            return r;
        offset = end;
    }
    struct stat now;
    if (::fstat(from, &now) != 0)
        return {errno, Step::StatSource};
    if (options.copied && now.st_size > offset)
        options.copied(now.st_size - offset);
    if (::ftruncate(to, now.st_size) != 0)
        return {errno, Step::Write};
    return {};
}

const char kWorkLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kWorkRandomLength = 8;

QByteArray randomWorkName() {
    unsigned char bytes[kWorkRandomLength];
    if (::getrandom(bytes, sizeof bytes, 0) != qint64(sizeof bytes))
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(std::rand());
    QByteArray name = kWorkPrefix;
    for (unsigned char b : bytes)
        name += kWorkLetters[b % (sizeof kWorkLetters - 1)];
    return name;
}

int createWorkFile(int folder, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = randomWorkName();
        const int fd = ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Moves the finished work file to its name without replacing anything: the atomic rename where the filesystem
// offers it, else a hard link, else a check right before a plain rename.
int placeWithoutReplacing(int folder, const QByteArray& work, const QByteArray& target) {
    if (::renameat2(folder, work.constData(), folder, target.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    if (::linkat(folder, work.constData(), folder, target.constData(), 0) == 0) {
        ::unlinkat(folder, work.constData(), 0);
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    struct stat st;
    if (::fstatat(folder, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(folder, work.constData(), folder, target.constData()) == 0 ? 0 : errno;
}

// The folder of a path, held open, and the name in it.
struct Split {
    Fd folder;
    QByteArray name;
};

// A path with a folder part is opened relative to at; one without is at itself.
bool split(int at, const QByteArray& path, Split& out) {
    const qsizetype slash = path.lastIndexOf('/');
    out.name = path.mid(slash + 1);
    if (slash < 0)
        return true;
    const QByteArray parent = slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
    out.folder.reset(::openat(at, parent.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return out.folder.get() >= 0;
}

Result copyIn(int sourceFolder, const QByteArray& sourceName, int targetFolder, const QByteArray& targetName,
              const Options& options);

} // namespace

ssize_t DataIo::copyRange(int from, loff_t* fromOffset, int to, loff_t* toOffset, size_t size) {
    return ::copy_file_range(from, fromOffset, to, toOffset, size, 0);
}

ssize_t DataIo::readAt(int fd, void* buffer, size_t size, off_t offset) {
    return ::pread(fd, buffer, size, offset);
}

ssize_t DataIo::writeAt(int fd, const void* buffer, size_t size, off_t offset) {
    return ::pwrite(fd, buffer, size, offset);
}

int DataIo::syncFileSystem(int fd) {
    return ::syncfs(fd) == 0 ? 0 : errno;
}

Result copyAt(int sourceFolder, const QByteArray& sourceName, int targetFolder, const QByteArray& targetName,
              const Options& options) {
    // The work file is made in the target's own folder: beside the target, on its filesystem.
    Split from;
    if (!split(sourceFolder, sourceName, from))
        return {errno, Step::OpenSource};
    Split to;
    if (!split(targetFolder, targetName, to))
        return {errno, Step::OpenTarget};
    return copyIn(from.folder.get() >= 0 ? from.folder.get() : sourceFolder, from.name,
                  to.folder.get() >= 0 ? to.folder.get() : targetFolder, to.name, options);
}

namespace {

Result copyIn(int sourceFolder, const QByteArray& sourceName, int targetFolder, const QByteArray& targetName,
              const Options& options) {
    const int follow = options.followSourceLink ? 0 : O_NOFOLLOW;
    // Non-blocking: a FIFO put in the file's place must not hold the copy up before it is refused.
    const Fd in(::openat(sourceFolder, sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | follow));
    if (in.get() < 0)
        return {errno, Step::OpenSource};
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        return {errno, Step::StatSource};
    if (!S_ISREG(st.st_mode))
        return {EINVAL, Step::StatSource};
    if (options.placement == Placement::AtomicNew) {
        struct stat existing;
        if (::fstatat(targetFolder, targetName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return {EEXIST, Step::OpenTarget};
    }
    const mode_t wanted = copyMode(st);
    const bool inPlace = options.placement == Placement::New;
    const mode_t created = inPlace ? creationMode(wanted) : mode_t(0600);
    QByteArray written = targetName;
    Fd out(inPlace ? ::openat(targetFolder, targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created)
                   : createWorkFile(targetFolder, written));
    if (out.get() < 0)
        return {errno, Step::OpenTarget};
    if (st.st_size > kChunkSize)
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Result result = copyData(in.get(), out.get(), st, options);
    // A file that changed while it was copied gets the times it has now, matching what was copied.
    if (result.ok() && ::fstat(in.get(), &st) != 0)
        result = {errno, Step::StatSource};
    if (result.ok()) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0)
            result = {errno, Step::SetTimes};
        // Filesystems without Unix modes refuse this; the copy is complete all the same.
        if (created != wanted)
            ::fchmod(out.get(), wanted);
    }
    if (::close(out.release()) != 0 && result.ok())
        result = {errno, Step::Write};
    if (result.ok() && !inPlace) {
        const int error =
            options.placement == Placement::AtomicReplace
                ? (::renameat(targetFolder, written.constData(), targetFolder, targetName.constData()) == 0 ? 0 : errno)
                : placeWithoutReplacing(targetFolder, written, targetName);
        if (error)
            result = {error, Step::Place};
    }
    if (!result.ok())
        ::unlinkat(targetFolder, written.constData(), 0);
    return result;
}

} // namespace

Result copy(const QString& source, const QString& target, const Options& options) {
    return copy(FileName::encode(source), FileName::encode(target), options);
}

Result copy(const QByteArray& source, const QByteArray& target, const Options& options) {
    return copyAt(AT_FDCWD, source, AT_FDCWD, target, options);
}

QByteArray newWorkFileName() {
    return randomWorkName();
}

bool isWorkFileName(const QString& fileName) {
    return fileName.size() == kWorkPrefix.size() + kWorkRandomLength && isWorkFileName(fileName.toLatin1());
}

bool isWorkFileName(const QByteArray& fileName) {
    if (fileName.size() != kWorkPrefix.size() + kWorkRandomLength || !fileName.startsWith(kWorkPrefix))
        return false;
    const char* const lettersEnd = kWorkLetters + sizeof kWorkLetters - 1;
    return std::all_of(fileName.cbegin() + kWorkPrefix.size(), fileName.cend(),
                       [&](char c) { return std::find(kWorkLetters, lettersEnd, c) != lettersEnd; });
}

int flushFileSystem(const QString& folder, DataIo* io) {
    const Fd fd(::open(FileName::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno;
    return (io ? *io : g_systemIo).syncFileSystem(fd.get());
}

bool isDestinationFull(int error) {
    return error == ENOSPC || error == EDQUOT || error == EROFS;
}

void setTimesAt(int folder, const QByteArray& name, const struct timespec& accessed, const struct timespec& modified) {
    const struct timespec times[2] = {accessed, modified};
    ::utimensat(folder, name.constData(), times, AT_SYMLINK_NOFOLLOW);
}

void copyFolderTimes(const QString& source, const QString& target) {
    struct stat st;
    if (::lstat(FileName::encode(source).constData(), &st) == 0)
        setTimesAt(AT_FDCWD, FileName::encode(target), st.st_atim, st.st_mtim);
}

} // namespace qk::FileCopy
