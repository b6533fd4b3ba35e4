// A second process for the process tests: holds a named mutex, sends window messages, or speaks the socket
// protocol without the same-user checks so that the checks on the other side can be seen to work.
//
//   qk_msgpeer lock <name> <seconds>                 prints "locked" and holds it; "exists" (exit 2) when taken
//   qk_msgpeer send <handle> <msg> <w> <l> <text> [timeoutMs]   prints the result; exit 1 when it failed
//   qk_msgpeer raw <socket path> <msg> <text>       sends without checking the receiver; "answer <n>" or "closed"
//   qk_msgpeer serve <socket path> <result>          answers every request with result, checking nobody

#include "platform/NamedMutex.h"
#include "platform/UnixSocket.h"
#include "platform/WindowFrame.h"
#include "platform/WindowMessages.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int kUsage = 64;
constexpr int kWaitMs = 3000;

void say(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

int holdLock(const QStringList& args) {
    qk::NamedMutex mutex(args.value(0));
    if (!mutex.isValid()) {
        say("invalid");
        return 3;
    }
    if (mutex.alreadyExists()) {
        say("exists");
        return 2;
    }
    say("locked");
    QThread::sleep(args.value(1).toULong());
    return 0;
}

int send(const QStringList& args) {
    bool ok = false;
    const qint64 result = qk::SendMessage(args.value(0).toUInt(), args.value(1).toUInt(), args.value(2).toLongLong(),
                                          args.value(3).toLongLong(), args.value(4),
                                          args.size() > 5 ? args.value(5).toInt() : 15000, &ok);
    say(ok ? QByteArray::number(result) : "failed");
    return ok ? 0 : 1;
}

int sendUnchecked(const QStringList& args) {
    const qk::WindowFrame::Request request{qk::WindowFrame::Kind::Send,
                                           qk::WindowMessage{args.value(1).toUInt(), 0, 0, args.value(2)}};
    const QDeadlineTimer deadline(kWaitMs);
    qk::UnixSocket socket;
    if (!socket.connectTo(args.value(0), deadline)) {
        say("unreachable");
        return 3;
    }
    socket.writeAll(qk::WindowFrame::encodeRequest(request), deadline);
    const std::optional<qint64> result =
        qk::WindowFrame::decodeReply(socket.read(qk::WindowFrame::kReplySize, deadline));
    say(result ? "answer " + QByteArray::number(*result) : "closed");
    return result ? 0 : 1;
}

bool receive(int fd, QByteArray& bytes, qsizetype count) {
    while (bytes.size() < count) {
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, size_t(qMin<qsizetype>(sizeof(buffer), count - bytes.size())), 0);
        if (got <= 0)
            return false;
        bytes.append(buffer, got);
    }
    return true;
}

// Reads one whole request, then answers; the caller's uid is never looked at.
void answerOne(int fd, qint64 result) {
    const timeval timeout{kWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    QByteArray bytes;
    if (receive(fd, bytes, qk::WindowFrame::kHeaderSize)) {
        const std::optional<qsizetype> size = qk::WindowFrame::requestSize(bytes);
        if (size && receive(fd, bytes, *size)) {
            const QByteArray answer = qk::WindowFrame::encodeReply(result);
            ::send(fd, answer.constData(), size_t(answer.size()), MSG_NOSIGNAL);
        }
    }
    ::close(fd);
}

int serveUnchecked(const QStringList& args) {
    sockaddr_un address{};
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!qk::UnixSocket::makeAddress(args.value(0), &address) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4) != 0) {
        say("cannot listen");
        return 3;
    }
    say("ready");
    for (;;) {
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            answerOne(client, args.value(1).toLongLong());
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.takeFirst();
    if (mode == "lock" && args.size() == 2)
        return holdLock(args);
    if (mode == "send" && args.size() >= 5)
        return send(args);
    if (mode == "raw" && args.size() == 3)
        return sendUnchecked(args);
    if (mode == "serve" && args.size() == 2)
        return serveUnchecked(args);
    say("usage: qk_msgpeer lock|send|raw|serve ...");
    return kUsage;
}
