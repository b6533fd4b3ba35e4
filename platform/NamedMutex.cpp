/*
 * Takes an exclusive flock without waiting, on one file per name, and keeps the descriptor open as
 * long as the lock is held. The constructor does all the work and leaves one of three results:
 * m_fd set when the lock was won, m_exists set when another descriptor holds it, or m_error set
 * with neither. The query methods only read that result. Releasing unlocks but leaves the file in
 * the folder.
 */
#include "platform/NamedMutex.h"

#include "platform/RuntimeDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qk {

namespace {

// Counts UTF-8 bytes, not characters: 100 two-byte letters just fit.
constexpr qsizetype kMaxNameBytes = 200;

// The name becomes one file name in the runtime folder and must not reach anywhere else.
bool isSafeName(const QByteArray& name) {
    return !name.isEmpty() && name.size() <= kMaxNameBytes && name != "." && name != ".." && !name.contains('/') &&
           !name.contains('\0');
}

int openLockFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself; the constructor words its message from
        // this value.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

QString lockError(const QByteArray& path, int error) {
    return QStringLiteral("The lock file %1 cannot be used: %2.")
        .arg(QString::fromLocal8Bit(path), QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

NamedMutex::NamedMutex(const QString& name) {
    const QByteArray file = name.toUtf8();
    if (!isSafeName(file)) {
        m_error = QStringLiteral("The name \"%1\" cannot name a lock.").arg(name);
        return;
    }
    const QString dir = runtimeDir();
    if (dir.isEmpty()) {
        m_error = QStringLiteral("The private runtime folder %1 cannot be created or is not yours alone.")
                      .arg(runtimeDirCandidate());
        return;
    }
    const QByteArray path = dir.toLocal8Bit() + "/mutex-" + file;
    const int fd = openLockFile(path);
    if (fd < 0) {
        m_error = lockError(path, errno);
        return;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_fd = fd;
        return;
    }
    // Saved at once, since building the message and closing the descriptor can both overwrite
    // errno.
    const int error = errno;
    m_exists = error == EWOULDBLOCK;
    if (!m_exists)
        m_error = lockError(path, error);
    ::close(fd);
}

NamedMutex::~NamedMutex() {
    release();
}

bool NamedMutex::isValid() const {
    return m_fd >= 0 || m_exists;
}

bool NamedMutex::alreadyExists() const {
    return m_exists;
}

void NamedMutex::release() {
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    // Lets the destructor follow an explicit release without closing a descriptor number that may
    // be in use again.
    m_fd = -1;
}

} // namespace qk
