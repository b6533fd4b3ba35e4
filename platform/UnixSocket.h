#pragma once
// The client end of a local stream socket for code without an event loop: every call waits at most until its
// deadline, so a peer that does not answer can never hang the caller.

#include <QDeadlineTimer>
#include <QString>
#include <optional>
#include <sys/types.h>

struct sockaddr_un;

namespace qk {

class UnixSocket {
public:
    UnixSocket() = default;
    ~UnixSocket();
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

    bool connectTo(const QString& path, const QDeadlineTimer& deadline);
    bool writeAll(const QByteArray& bytes, const QDeadlineTimer& deadline);
    // Exactly count bytes, or fewer when the peer closed or the deadline passed.
    QByteArray read(qsizetype count, const QDeadlineTimer& deadline);
    std::optional<uid_t> peerUid() const { return peerUidOf(m_fd); }
    // errno of the last failed connect: ECONNREFUSED means nobody listens on the path.
    int connectError() const { return m_connectError; }
    void close();

    static std::optional<uid_t> peerUidOf(int fd);
    // False when the path does not fit a socket address.
    static bool makeAddress(const QString& path, sockaddr_un* address);

private:
    bool waitFor(short events, const QDeadlineTimer& deadline) const;
    bool finishConnect(const QDeadlineTimer& deadline);

    int m_fd = -1;
    int m_connectError = 0;
};

} // namespace qk
