/*
 * Drives a non-blocking local stream socket, turning each "not ready yet" answer into a wait
 * bounded by the caller's deadline. connectTo comes first: it drops an earlier connection, and
 * when it fails the socket is left closed. While closed, writeAll returns false and read returns
 * no bytes. A failed write or a short read leaves the socket open, so closing it is up to the
 * caller or the destructor.
 */
#include "platform/UnixSocket.h"

#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qk {

namespace {

// How long to wait before trying again while a busy listener's queue is full.
constexpr int kRetryMs = 10;

// poll takes a negative timeout as endless, hence the lower bound; the upper one keeps the value
// within an int and a single wait within an hour.
int remainingMs(const QDeadlineTimer& deadline) {
    return int(std::clamp<qint64>(deadline.remainingTime(), 0, 60 * 60 * 1000));
}

} // namespace

UnixSocket::~UnixSocket() {
    close();
}

void UnixSocket::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless, such as the destructor's after an explicit one; the
    // descriptor's number may belong to another file by then.
    m_fd = -1;
}

bool UnixSocket::makeAddress(const QString& path, sockaddr_un* address) {
    const QByteArray bytes = path.toLocal8Bit();
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    // One byte stays free for the ending zero: with Linux's 108-byte sun_path the longest path has
    // 107 bytes. A zero inside the path would cut it short.
    if (bytes.isEmpty() || bytes.size() >= qsizetype(sizeof(address->sun_path)) || bytes.contains('\0'))
        return false;
    std::memcpy(address->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}

std::optional<uid_t> UnixSocket::peerUidOf(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

bool UnixSocket::waitFor(short events, const QDeadlineTimer& deadline) const {
    for (;;) {
        pollfd entry{m_fd, events, 0};
        const int rc = ::poll(&entry, 1, remainingMs(deadline));
        // Errors and hang-ups also count as ready, so true means that the next call will not
        // block, not that it will succeed.
        if (rc > 0)
            return true;
        // After a signal the loop polls again with only the time still left.
        if (rc == 0 || errno != EINTR)
            return false;
    }
}

bool UnixSocket::connectTo(const QString& path, const QDeadlineTimer& deadline) {
    close();
    sockaddr_un address{};
    m_connectError = ENAMETOOLONG;
    if (!makeAddress(path, &address))
        return false;
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_connectError = errno;
        return false;
    }
    for (;;) {
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
            return true;
        m_connectError = errno;
        if (errno == EINPROGRESS)
            return finishConnect(deadline);
        // A full queue means the listener is alive but busy: keep knocking until the deadline.
        if (errno == EAGAIN && !deadline.hasExpired()) {
            // Never sleeps past the deadline: with 4 ms left it waits 4, not 10.
            QThread::msleep(qMin(kRetryMs, remainingMs(deadline)));
            continue;
        }
        if (errno != EINTR) {
            close();
            return false;
        }
    }
}

bool UnixSocket::finishConnect(const QDeadlineTimer& deadline) {
    // Stays when the wait runs out; otherwise SO_ERROR replaces it with the connect's real
    // outcome, 0 for success.
    int error = ETIMEDOUT;
    socklen_t length = sizeof(error);
    if (waitFor(POLLOUT, deadline))
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
    m_connectError = error;
    if (error != 0)
        close();
    return error == 0;
}

bool UnixSocket::writeAll(const QByteArray& bytes, const QDeadlineTimer& deadline) {
    qsizetype done = 0;
    while (m_fd >= 0 && done < bytes.size()) {
        // A peer that has closed would otherwise raise SIGPIPE, which ends the process by default;
        // with the flag, send fails and the loop returns false.
        const ssize_t n = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN && waitFor(POLLOUT, deadline))
            continue;
        else
            return false;
    }
    return m_fd >= 0;
}

QByteArray UnixSocket::read(qsizetype count, const QDeadlineTimer& deadline) {
    QByteArray bytes(count, '\0');
    qsizetype done = 0;
    while (m_fd >= 0 && done < count) {
        const ssize_t n = ::recv(m_fd, bytes.data() + done, size_t(count - done), 0);
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN && waitFor(POLLIN, deadline))
            continue;
        else
            break;
    }
    // If 8 bytes were asked for and the peer closed after 5, the result has 5, so callers must
    // compare its size with count.
    bytes.truncate(done);
    return bytes;
}

} // namespace qk
