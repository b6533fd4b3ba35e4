/*
 * Carries window messages over Unix sockets, one connection per request. On the sending side,
 * transact connects, writes a frame and reads the reply under one deadline. On the receiving side,
 * listen claims a random handle and binds its socket; a notifier then leads each connection
 * through acceptPending, serve and readRequest to answer, which runs the handler through dispatch.
 * Both ends check that the peer has the same user id. The handle of the main window is also kept
 * in a small file, so that other processes can find it.
 */
#include "platform/WindowMessages.h"

#include "platform/RuntimeDir.h"
#include "platform/UnixSocket.h"
#include "platform/WindowFrame.h"

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qk {

namespace {

// A sender that has not finished its request by then is dropped, so a stuck peer holds no resources.
constexpr int kRequestTimeoutMs = 2000;
constexpr int kProbeTimeoutMs = 1000;
constexpr int kBacklog = 16;
constexpr int kHandleAttempts = 64;
// Handles stay positive as signed 32-bit numbers, since the registry keeps them as integers.
constexpr quint32 kHighestHandle = 0x7FFFFFFF;

QString programWindowRecord() {
    const QString folder = runtimeDir();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/program-window");
}

// Handle 0 means no window and yields an empty path, which connectToWindow and open both treat as
// failure.
QString socketPath(quint32 handle) {
    return handle == 0 ? QString() : runtimeEntryPath(QStringLiteral("hwnd-") + QString::number(handle));
}

// An unknown uid counts as foreign.
bool isOwnUser(std::optional<uid_t> uid) {
    return uid && *uid == ::getuid();
}

bool connectToWindow(UnixSocket& socket, quint32 handle, const QDeadlineTimer& deadline) {
    const QString path = socketPath(handle);
    return !path.isEmpty() && socket.connectTo(path, deadline) && isOwnUser(socket.peerUid());
}

// Connecting, writing and reading share one deadline: with 3000 ms, a connect that takes 1000
// leaves 2000 for the rest. An empty result does not prove that the message was not handled, since
// the reply may just have come too late.
std::optional<qint64> transact(quint32 handle, const WindowFrame::Request& request, int timeoutMs) {
    const QByteArray frame = WindowFrame::encodeRequest(request);
    if (frame.isEmpty())
        return std::nullopt;
    // A negative time would make the deadline never expire, so it is raised to 0.
    const QDeadlineTimer deadline(qMax(timeoutMs, 0));
    UnixSocket socket;
    if (!connectToWindow(socket, handle, deadline) || !socket.writeAll(frame, deadline))
        return std::nullopt;
    return WindowFrame::decodeReply(socket.read(WindowFrame::kReplySize, deadline));
}

WindowFrame::Request makeRequest(WindowFrame::Kind kind, quint32 msg, qint64 wParam, qint64 lParam,
                                 const QString& text) {
    return {kind, WindowMessage{msg, wParam, lParam, text}};
}

// A path is free when nothing is there or only a socket whose owner is gone; a live window keeps its name.
bool claimPath(const QString& path) {
    struct stat st {};
    const QByteArray file = path.toLocal8Bit();
    if (::lstat(file.constData(), &st) != 0)
        return errno == ENOENT;
    UnixSocket probe;
    // Only a refused connection shows that the socket file has no listener. On a timeout or
    // another error the path counts as taken, and listen tries another handle.
    if (probe.connectTo(path, QDeadlineTimer(kProbeTimeoutMs)) || probe.connectError() != ECONNREFUSED)
        return false;
    return ::unlink(file.constData()) == 0;
}

int bindSocket(const QString& path) {
    sockaddr_un address{};
    if (!UnixSocket::makeAddress(path, &address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const QByteArray file = path.toLocal8Bit();
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    // The mode is narrowed before listen, so no peer can connect while the permissions left by the
    // umask still apply.
    if (::chmod(file.constData(), 0600) != 0 || ::listen(fd, kBacklog) != 0) {
        ::unlink(file.constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

void reply(QLocalSocket* socket, qint64 result) {
    socket->write(WindowFrame::encodeReply(result));
    socket->flush();
    // Pending bytes are still written before the connection closes; the disconnected signal then
    // deletes the socket, as connected in serve.
    socket->disconnectFromServer();
}

void drop(QLocalSocket* socket) {
    socket->abort();
    // Deletion is deferred because drop runs inside slots called by the socket's own signal or by
    // its child timer.
    socket->deleteLater();
}

} // namespace

struct WindowEndpoint::Impl {
    WindowEndpoint* q;
    Handler handler;
    quint32 handle = 0;
    QString path;
    int listenFd = -1;
    // Device and inode of the socket file as bound, which close compares before it unlinks the
    // path.
    struct stat socketFile {};
    QSocketNotifier* notifier = nullptr;

    bool open(quint32 candidate);
    void close();
    void acceptPending();
    void serve(int fd);
    void readRequest(QLocalSocket* socket, QTimer* timer);
    void answer(QLocalSocket* socket, const WindowFrame::Request& request);
    qint64 dispatch(const WindowMessage& message);
};

// The members handle and path are set only once the socket listens, so a failed attempt leaves the
// endpoint closed and listen can try the next number.
bool WindowEndpoint::Impl::open(quint32 candidate) {
    const QString candidatePath = socketPath(candidate);
    if (candidatePath.isEmpty() || !claimPath(candidatePath))
        return false;
    listenFd = bindSocket(candidatePath);
    if (listenFd < 0)
        return false;
    ::lstat(candidatePath.toLocal8Bit().constData(), &socketFile);
    handle = candidate;
    path = candidatePath;
    notifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, q);
    QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { acceptPending(); });
    return true;
}

// Can be called repeatedly: without a listening descriptor it returns early. The handler is kept,
// so listen can reopen the endpoint under a new handle.
void WindowEndpoint::Impl::close() {
    // The notifier goes before the descriptor is closed, so it does not watch a number that the
    // system may reuse.
    delete notifier;
    notifier = nullptr;
    if (listenFd < 0)
        return;
    ::close(listenFd);
    listenFd = -1;
    // Only our own socket goes: the name may have been taken over since.
    struct stat now {};
    const QByteArray file = path.toLocal8Bit();
    if (::lstat(file.constData(), &now) == 0 && now.st_dev == socketFile.st_dev && now.st_ino == socketFile.st_ino)
        ::unlink(file.constData());
    handle = 0;
    path.clear();
}

void WindowEndpoint::Impl::acceptPending() {
    // One activation may stand for several waiting connections, so it accepts until the
    // non-blocking call fails. An interrupted call is repeated.
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            serve(fd);
        else if (errno != EINTR)
            return;
    }
}

void WindowEndpoint::Impl::serve(int fd) {
    if (!isOwnUser(UnixSocket::peerUidOf(fd))) {
        ::close(fd);
        return;
    }
    auto* socket = new QLocalSocket(q);
    // Caps what a peer can make this process buffer at the largest valid request, 32 + 65536 =
    // 65568 bytes.
    socket->setReadBufferSize(WindowFrame::kMaxRequestSize);
    // Once this succeeds the socket owns the descriptor; until then it has to be closed by hand.
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    // As a child of the socket, the timer dies with it and cannot fire for a deleted one.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [socket] { drop(socket); });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, q, [this, socket, timer] { readRequest(socket, timer); });
    timer->start(kRequestTimeoutMs);
}

// Runs each time bytes arrive and returns until the request is complete. With a text of 5 bytes it
// waits for 32 bytes, then for 37. A bad header leaves size empty and drops the connection at
// once.
void WindowEndpoint::Impl::readRequest(QLocalSocket* socket, QTimer* timer) {
    if (socket->bytesAvailable() < WindowFrame::kHeaderSize)
        return;
    // Peeking leaves the header in the buffer, so that decodeRequest gets the whole frame in one
    // read.
    const std::optional<qsizetype> size = WindowFrame::requestSize(socket->peek(WindowFrame::kHeaderSize));
    if (size && socket->bytesAvailable() < *size)
        return;
    const std::optional<WindowFrame::Request> request =
        size ? WindowFrame::decodeRequest(socket->read(*size)) : std::nullopt;
    // From here on the time limit no longer applies, however long the handler runs, and further
    // bytes on this connection start no second request.
    timer->stop();
    QObject::disconnect(socket, &QLocalSocket::readyRead, q, nullptr);
    if (request)
        answer(socket, *request);
    else
        drop(socket);
}

void WindowEndpoint::Impl::answer(QLocalSocket* socket, const WindowFrame::Request& request) {
    if (request.kind == WindowFrame::Kind::Post) {
        // A post is acknowledged before its handler runs, so the 0 tells of delivery only. The
        // message is copied into the queued call, which Qt discards if the endpoint is destroyed
        // first.
        reply(socket, 0);
        QMetaObject::invokeMethod(
            q, [this, message = request.message] { dispatch(message); }, Qt::QueuedConnection);
        return;
    }
    // The handler may close the window, and with it this endpoint and its sockets.
    const QPointer<QLocalSocket> guard(socket);
    const qint64 result = dispatch(request.message);
    if (guard)
        reply(guard, result);
}

qint64 WindowEndpoint::Impl::dispatch(const WindowMessage& message) {
    // The copy keeps the callable alive if the handler replaces itself through setHandler or
    // destroys the endpoint while it runs.
    const Handler run = handler;
    return run ? run(message) : 0;
}

WindowEndpoint::WindowEndpoint(QObject* parent) : QObject(parent), d(std::make_unique<Impl>()) {
    d->q = this;
}

WindowEndpoint::~WindowEndpoint() {
    d->close();
}

bool WindowEndpoint::listen() {
    d->close();
    if (runtimeDir().isEmpty())
        return false;
    for (int attempt = 0; attempt < kHandleAttempts; ++attempt) {
        // The upper bound is exclusive, so the + 1 makes 0x7FFFFFFF reachable; starting at 1
        // leaves out the handle that means no window.
        if (d->open(QRandomGenerator::system()->bounded(1u, kHighestHandle + 1)))
            return true;
    }
    return false;
}

quint32 WindowEndpoint::handle() const {
    return d->handle;
}

void WindowEndpoint::setHandler(Handler handler) {
    d->handler = std::move(handler);
}

qint64 SendMessage(quint32 handle, quint32 msg, qint64 wParam, qint64 lParam, const QString& text, int timeoutMs,
                   bool* ok) {
    const std::optional<qint64> result =
        transact(handle, makeRequest(WindowFrame::Kind::Send, msg, wParam, lParam, text), timeoutMs);
    if (ok)
        *ok = result.has_value();
    // A failure also returns 0, so only `ok` tells it from a handler that answered 0.
    return result.value_or(0);
}

bool PostMessage(quint32 handle, quint32 msg, qint64 wParam, qint64 lParam, const QString& text, int timeoutMs) {
    return transact(handle, makeRequest(WindowFrame::Kind::Post, msg, wParam, lParam, text), timeoutMs).has_value();
}

bool IsWindow(quint32 handle) {
    UnixSocket socket;
    // Connects without sending a request, so the window's handler does not run.
    return connectToWindow(socket, handle, QDeadlineTimer(kProbeTimeoutMs));
}

void RecordProgramWindow(quint32 handle) {
    const QString path = programWindowRecord();
    if (path.isEmpty())
        return;
    // QSaveFile replaces the record only on commit, so a reader sees the old number or the new
    // one, never half of one. If a step fails, the old record stays.
    QSaveFile record(path);
    if (record.open(QIODevice::WriteOnly) && record.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
        record.write(QByteArray::number(handle)) >= 0)
        record.commit();
}

quint32 RecordedProgramWindow() {
    const QString path = programWindowRecord();
    QFile record(path);
    if (path.isEmpty() || !record.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    // Sixteen bytes are enough, as the highest handle, 2147483647, has ten digits. Empty or
    // non-numeric content gives 0. Whether the window still listens is not checked here; IsWindow
    // does that.
    const quint32 handle = record.read(16).trimmed().toUInt(&ok);
    return ok && handle <= kHighestHandle ? handle : 0;
}

} // namespace qk
