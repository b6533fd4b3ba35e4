#include "engine/JobFiles.h"

#include "engine/SevenZipCodes.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qk {

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool existsNoFollow(const QString& path) {
    struct stat st;
    return ::lstat(native(path).constData(), &st) == 0;
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool closeChecked() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

bool copyData(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
}

} // namespace

JobFiles::~JobFiles() {
    // Work folders may sit inside folders the job made; they go first so that those can go too.
    for (const QString& folder : std::as_const(m_workFolders))
        QDir(folder).removeRecursively();
    if (!m_committed)
        rollback();
}

bool JobFiles::makePath(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    struct stat st;
    if (::stat(native(clean).constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !makePath(clean.left(slash)))
        return false;
    if (::mkdir(native(clean).constData(), 0777) != 0)
        return errno == EEXIST && ::stat(native(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
    m_createdFolders.append(clean);
    return true;
}

QString JobFiles::makeWorkFolder(const QString& parent, const QString& prefix) {
    QByteArray pattern = native(QDir::cleanPath(parent) + QLatin1Char('/') + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        return {};
    const QString folder = QFile::decodeName(pattern);
    m_workFolders.append(folder);
    return folder;
}

int JobFiles::placeFile(const QString& source, const QString& dest) {
    struct stat st;
    const bool existed = ::lstat(native(dest).constData(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode))
        return SevenZipCode::FileNotCreated;
    if (::rename(native(source).constData(), native(dest).constData()) != 0) {
        if (errno != EXDEV)
            return SevenZipCode::FileNotCreated;
        const int code = copyAcross(source, dest);
        if (code != SevenZipCode::Success)
            return code;
    }
    if (!existed)
        m_createdFiles.append(dest);
    return SevenZipCode::Success;
}

int JobFiles::copyAcross(const QString& source, const QString& dest) {
    const qsizetype slash = dest.lastIndexOf(QLatin1Char('/'));
    QByteArray temp = native(dest.left(slash + 1) + QStringLiteral(".qk-part-XXXXXX"));
    Fd in(::open(native(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        return SevenZipCode::FileNotCreated;
    Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0)
        return SevenZipCode::FileNotCreated;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    const bool ok = copyData(in.get(), out.get()) && ::fchmod(out.get(), st.st_mode & 07777) == 0 &&
                    ::futimens(out.get(), times) == 0 && out.closeChecked() &&
                    ::rename(temp.constData(), native(dest).constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return SevenZipCode::FileNotCreated;
    }
    return SevenZipCode::Success;
}

void JobFiles::rollback() {
    for (const QString& file : std::as_const(m_createdFiles))
        if (existsNoFollow(file))
            ::unlink(native(file).constData());
    m_createdFiles.clear();
    for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
        ::rmdir(native(*it).constData());
    m_createdFolders.clear();
}

} // namespace qk
